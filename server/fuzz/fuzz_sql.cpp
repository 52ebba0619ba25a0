// libFuzzer target: a script as the workbench sends it, through the statement splitter and each
// statement through the dialect (plans, then table names mapped for SQLite), as a job runs it.
// Beside memory and undefined-behaviour faults it checks what the splitter promises (no blank or
// untrimmed statement, never more statements than semicolons allow) and that a CREATE TABLE the
// dialect writes reads back into the same definition.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jobs/statements.h"
#include "warehouse/dialect.h"

namespace {

namespace dialect = dravik::warehouse::dialect;

// A broken property names itself before the fuzzer records the input.
void fail(const char* what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}
#define check(ok) ((ok) ? (void)0 : fail(#ok))

bool same_columns(const std::vector<dravik::warehouse::ColumnInfo>& a,
                  const std::vector<dravik::warehouse::ColumnInfo>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].data_type != b[i].data_type || a[i].comment != b[i].comment)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  const auto statements = dravik::jobs::split_statements(script);
  std::size_t semicolons = 0;
  for (char c : script) semicolons += c == ';';
  check(statements.size() <= semicolons + 1);
  for (const auto& statement : statements) {
    check(!statement.empty());
    check(statement.find_first_of(" \t\r\n") != 0);
    check(std::string_view(" \t\r\n").find(statement.back()) == std::string_view::npos);

    auto plan = dialect::parse(statement);
    (void)dialect::map_names(statement, "demo", "default", {"default", "sales"});
    if (!plan) continue;
    if (const auto* create = std::get_if<dialect::CreateTable>(&plan.value())) {
      const std::string schema = create->ref.schema.empty() ? "default" : create->ref.schema;
      const std::string ddl = dialect::create_table_ddl(create->info, schema);
      auto again = dialect::parse(ddl);
      check(static_cast<bool>(again));
      const auto* reread = std::get_if<dialect::CreateTable>(&again.value());
      check(reread != nullptr);
      check(reread->info.name == create->info.name);
      check(reread->info.comment == create->info.comment);
      check(reread->info.lifecycle == create->info.lifecycle);
      check(same_columns(reread->info.columns, create->info.columns));
      check(same_columns(reread->info.partition_columns, create->info.partition_columns));
    }
  }
  return 0;
}
