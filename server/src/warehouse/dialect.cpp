/*
 * Turns statements in the warehouse's SQL dialect into plans that the local warehouse can carry
 * out, and into text that SQLite can run. `lex` cuts the text into tokens that keep every comment
 * and space, and `Parser` walks only the significant ones. `parse` picks a branch by the first
 * keyword and returns a `Plan` alternative, or an `Error` with status 400. `create_table_ddl`
 * writes a `TableInfo` back out as DDL that `parse` can read again. `sqlite_type_for` and
 * `warehouse_type_for_sqlite` map column types in each direction, and `map_names` rewrites project
 * and schema qualifiers into SQLite schema names while copying everything else unchanged.
 */
#include "warehouse/dialect.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "warehouse/names.h"

namespace dravik::warehouse::dialect {

namespace {

// The declared SQLite type for warehouse BLOB columns. `warehouse_type_for_sqlite` tests for it
// before its substring checks, because "BLOBREF" contains "BLOB" and would otherwise come back as
// BINARY.
constexpr const char* kBlobReferenceType = "BLOBREF";

// QIdent is a backtick-quoted name. String covers both single and double quotes. Punct is always
// exactly one character.
enum class Tok { Word, QIdent, String, Number, Punct, Comment, Space };

// `begin` is the byte offset of the token in the lexed text; `Parser::rest` and `parse` use it to
// slice the original source.
struct Token {
  Tok kind;
  std::string_view text;  // the source slice
  std::size_t begin;
};

// ASCII-only upper-casing. The cast to unsigned char keeps bytes of 0x80 and above out of
// `toupper`'s undefined negative range.
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Case-insensitive equality; it compares lengths first, so a prefix never matches.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Letters, digits and underscore; this decides where words and numbers end.
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits SQL into tokens, keeping comments and white space so that a rewrite can give back
// everything it does not change exactly as written.
Result<std::vector<Token>> lex(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    // `b` is the start of the current token; every branch advances `i` past the token and slices
    // [b, i).
    std::size_t b = i;
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      // Runs of white space collapse into one token. A `--` comment stops before its newline, so
      // the newline becomes a Space token.
      out.push_back({Tok::Space, s.substr(b, i - b), b});
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      out.push_back({Tok::Comment, s.substr(b, i - b), b});
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      auto end = s.find("*/", i + 2);
      if (end == std::string_view::npos) return bad_request("A /* comment is not closed.");
      i = end + 2;
      out.push_back({Tok::Comment, s.substr(b, i - b), b});
    } else if (c == '\'' || c == '"' || c == '`') {
      // Steps past the opening quote. The loop below tracks whether the matching quote was found
      // before the end.
      ++i;
      bool closed = false;
      while (i < s.size()) {
        // In ' and " literals a backslash swallows the next character, so \' does not close the
        // literal. This can step past the end, which then leaves `closed` false.
        if (c != '`' && s[i] == '\\') {
          i += 2;
          continue;
        }
        if (s[i] == c) {
          // A doubled quote (for example 'it''s') is an escaped quote and stays inside the
          // literal.
          if (i + 1 < s.size() && s[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        ++i;
      }
      if (!closed)
        return bad_request(std::string("A ") + (c == '`' ? "`name`" : "string literal") +
                           " is not closed.");
      // Only backticks quote names. Double-quoted text is a string here, unlike in standard SQL.
      out.push_back({c == '`' ? Tok::QIdent : Tok::String, s.substr(b, i - b), b});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < s.size() && (is_word_char(s[i]) || s[i] == '.')) ++i;
      // Number tokens are not validated: "3.14", "1e5" and "1.2.3" each become one token.
      out.push_back({Tok::Number, s.substr(b, i - b), b});
    } else if (is_word_char(c) || static_cast<unsigned char>(c) >= 0x80) {
      while (i < s.size() && (is_word_char(s[i]) || static_cast<unsigned char>(s[i]) >= 0x80)) ++i;
      // Bytes of 0x80 and above count as word characters, so a UTF-8 name stays one Word.
      out.push_back({Tok::Word, s.substr(b, i - b), b});
    } else {
      ++i;
      // Any other character is its own token, so "<=" arrives as two Punct tokens.
      out.push_back({Tok::Punct, s.substr(b, 1), b});
    }
  }
  return out;
}

// The value of a quoted literal: both quote doublings and backslash escapes are understood.
std::string unquote(std::string_view lit) {
  // Expects a whole quoted token from `lex`: the first and last characters are the quotes and are
  // skipped.
  char q = lit.front();
  std::string out;
  for (std::size_t i = 1; i + 1 < lit.size(); ++i) {
    char c = lit[i];
    // Requiring `i + 2 < size` keeps a backslash just before the closing quote literal. Example:
    // the token 'a\n' yields "a" and a newline, and 'a\'' yields "a'".
    if (q != '`' && c == '\\' && i + 2 < lit.size()) {
      char n = lit[++i];
      switch (n) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '0':
          out += '\0';
          break;
        default:
          out += n;
      }
    } else if (c == q && i + 2 < lit.size() && lit[i + 1] == q) {
      out += q;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Writes a SQLite string literal. Only the single quote is doubled, and backslashes pass through,
// since SQLite gives them no meaning: it's becomes 'it''s'.
std::string sql_string(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A cursor over the significant tokens (no comments or white space).
class Parser {
 public:
  // Keeps only the significant tokens. Their text views point into the source, which must outlive
  // the parser.
  Parser(std::string_view src, std::vector<Token> all) : src_(src) {
    for (auto& t : all)
      if (t.kind != Tok::Space && t.kind != Tok::Comment) toks_.push_back(t);
  }

  bool done() const { return pos_ >= toks_.size(); }
  // Returns null past the end, so every caller checks the pointer before reading it.
  const Token* peek(std::size_t ahead = 0) const {
    return pos_ + ahead < toks_.size() ? &toks_[pos_ + ahead] : nullptr;
  }
  bool is_kw(std::string_view kw, std::size_t ahead = 0) const {
    auto* t = peek(ahead);
    return t && t->kind == Tok::Word && iequals(t->text, kw);
  }
  bool is_punct(char c, std::size_t ahead = 0) const {
    auto* t = peek(ahead);
    // Looks only at the first character, which is the whole text of a Punct token.
    return t && t->kind == Tok::Punct && t->text[0] == c;
  }
  bool accept_kw(std::string_view kw) {
    if (!is_kw(kw)) return false;
    ++pos_;
    return true;
  }
  bool accept_punct(char c) {
    if (!is_punct(c)) return false;
    ++pos_;
    return true;
  }
  // The `expect_*` forms turn a missing token into a 400 that says where parsing stopped.
  Status expect_kw(std::string_view kw) {
    if (accept_kw(kw)) return {};
    return bad_request("Expected " + std::string(kw) + " " + where() + ".");
  }
  Status expect_punct(char c) {
    if (accept_punct(c)) return {};
    return bad_request(std::string("Expected '") + c + "' " + where() + ".");
  }
  // Quotes at most 40 characters of the token where parsing stopped, so a long literal cannot
  // flood the message.
  std::string where() const {
    if (done()) return "at the end of the statement";
    return "near '" + std::string(peek()->text.substr(0, 40)) + "'";
  }
  // Accepts a bare word or a backtick name, unquoted. Keywords are not excluded, so `select` can
  // be a name.
  Result<std::string> ident(std::string_view what) {
    auto* t = peek();
    if (t && t->kind == Tok::Word) {
      ++pos_;
      return std::string(t->text);
    }
    if (t && t->kind == Tok::QIdent) {
      ++pos_;
      return unquote(t->text);
    }
    return bad_request("Expected a " + std::string(what) + " name " + where() + ".");
  }
  // Strings in either quote style are accepted, and escapes are resolved by `unquote`.
  Result<std::string> string_literal(std::string_view what) {
    auto* t = peek();
    if (!t || t->kind != Tok::String)
      return bad_request("Expected a quoted " + std::string(what) + " " + where() + ".");
    ++pos_;
    return unquote(t->text);
  }
  // Reads up to three dot-joined parts: the last is the table, then the schema, then the project.
  // For example `p.s.t` gives project p, schema s, table t. A fourth dot is left for the caller,
  // which then fails on the leftover text.
  Result<TableRef> table_ref() {
    std::vector<std::string> parts;
    do {
      auto p = ident("table");
      if (!p) return p.error();
      parts.push_back(p.value());
    } while (parts.size() < 3 && accept_punct('.'));
    TableRef ref;
    ref.table = parts.back();
    if (parts.size() >= 2) ref.schema = parts[parts.size() - 2];
    if (parts.size() == 3) ref.project = parts[0];
    // Only the table part is checked for allowed characters here; callers check schema names where
    // they need to.
    if (auto s = check_table_name(ref.table); !s) return s.error();
    return ref;
  }
  // The source text from the current token to the end.
  std::string rest() const {
    // Slices from the current token's offset to the end of `src_`, so comments and spacing inside
    // the rest are kept exactly as written.
    if (done()) return {};
    return std::string(src_.substr(peek()->begin));
  }
  std::size_t pos() const { return pos_; }
  // Has no bounds check; `peek` and `done` cope with a position past the end.
  void skip() { ++pos_; }
  std::string_view src() const { return src_; }

 private:
  std::string_view src_;
  std::vector<Token> toks_;
  std::size_t pos_ = 0;
};

// An exact match of the upper-cased base name only; the bracketed part is not checked.
bool known_type(const std::string& base) {
  static const char* types[] = {"TINYINT",
                                "SMALLINT",
                                "INT",
                                "INTEGER",
                                "BIGINT",
                                "BOOLEAN",
                                "FLOAT",
                                "DOUBLE",
                                "DECIMAL",
                                "NUMERIC",
                                "STRING",
                                "VARCHAR",
                                "CHAR",
                                "DATE",
                                "DATETIME",
                                "TIMESTAMP",
                                "TIMESTAMP_NTZ",
                                "BINARY",
                                "BLOB",
                                "JSON",
                                "ARRAY",
                                "MAP",
                                "STRUCT",
                                "INTERVAL_DAY_TIME",
                                "INTERVAL_YEAR_MONTH"};
  for (auto* t : types)
    if (base == t) return true;
  return false;
}

// Takes the leading word and upper-cases it: "decimal(10,2)" gives "DECIMAL" and
// "map<string,bigint>" gives "MAP".
std::string type_base(std::string_view type) {
  std::size_t n = 0;
  while (n < type.size() && (is_word_char(type[n]))) ++n;
  return upper(type.substr(0, n));
}

// PRIMARY KEY (a, b) as the last entry of a column list: every name must be one of the columns.
// The local warehouse records no key; it accepts the clause so that the DDL of keyed
// (transactional) tables, which blob imports write, runs as written.
Status primary_key_clause(Parser& p, const std::vector<ColumnInfo>& cols) {
  // Skips PRIMARY, which the caller has already matched.
  p.skip();
  if (auto s = p.expect_kw("KEY"); !s) return s;
  if (auto s = p.expect_punct('('); !s) return s;
  // Key names seen so far, compared case-insensitively to reject repeats such as (a, A).
  std::vector<std::string> seen;
  for (;;) {
    auto name = p.ident("key column");
    if (!name) return name.error();
    bool known = false;
    for (const auto& c : cols) known = known || iequals(c.name, name.value());
    if (!known)
      return bad_request("PRIMARY KEY names '" + name.value().substr(0, 60) +
                         "', which is not a column of the table.");
    for (const auto& k : seen)
      if (iequals(k, name.value())) return bad_request("PRIMARY KEY names '" + k + "' twice.");
    seen.push_back(name.value());
    if (p.accept_punct(',')) continue;
    if (auto s = p.expect_punct(')'); !s) return s;
    break;
  }
  // The key list's own ')' was consumed above. This checks, without consuming, that the column
  // list's ')' comes next, which `column_list` then takes.
  if (!p.is_punct(')')) return bad_request("PRIMARY KEY (…) must close the column list.");
  return {};
}

// name TYPE [NOT NULL] [DEFAULT literal] [COMMENT 'text'], … up to the closing parenthesis;
// with `allow_key`, a closing PRIMARY KEY (…).
Result<std::vector<ColumnInfo>> column_list(Parser& p, bool allow_key = false) {
  std::vector<ColumnInfo> cols;
  if (auto s = p.expect_punct('('); !s) return s.error();
  for (;;) {
    // A key clause is allowed only after at least one column, and only where `allow_key` is set:
    // CREATE TABLE's columns, not PARTITIONED BY.
    if (allow_key && !cols.empty() && p.is_kw("PRIMARY")) {
      if (auto s = primary_key_clause(p, cols); !s) return s.error();
      if (auto s = p.expect_punct(')'); !s) return s.error();
      return cols;
    }
    // Any other table constraint keyword fails, so it is never read as a column name.
    if (p.is_kw("PRIMARY") || p.is_kw("CONSTRAINT") || p.is_kw("UNIQUE") || p.is_kw("FOREIGN"))
      return bad_request("Table constraints are not supported by the local warehouse.");
    ColumnInfo col;
    auto name = p.ident("column");
    if (!name) return name.error();
    col.name = name.value();
    if (auto s = check_table_name(col.name); !s)
      return bad_request("Column '" + col.name.substr(0, 60) +
                         "': names may contain only letters, digits and underscores.");
    // The type runs to the first COMMENT, NOT, DEFAULT, or a comma/parenthesis outside < > ( ):
    // one name with at most one bracketed part (DECIMAL(10,2), MAP<STRING,BIGINT>). Anything else
    // at the outer level would otherwise be glued into the type and stored as part of it.
    int depth = 0;
    // `depth` counts open < and ( brackets, and `bracket_closed` records that the one allowed
    // bracketed part has ended.
    std::string type;
    bool bracket_closed = false;
    while (!p.done()) {
      if (depth == 0 && (p.is_kw("COMMENT") || p.is_kw("NOT") || p.is_kw("DEFAULT") ||
                         p.is_punct(',') || p.is_punct(')')))
        break;
      auto* t = p.peek();
      // At the outer level, after the type's name, only one opening bracket may follow. "STRING
      // FOO" fails at FOO, and "DECIMAL(10)(2)" fails at the second '('.
      if (depth == 0 && !type.empty() &&
          (bracket_closed || t->kind != Tok::Punct || (t->text[0] != '<' && t->text[0] != '(')))
        return bad_request("Column '" + col.name + "': unexpected '" +
                           std::string(t->text.substr(0, 40)) + "' after its type " +
                           type.substr(0, 60) + ".");
      if (t->kind == Tok::Punct) {
        char c = t->text[0];
        if (c == '<' || c == '(') ++depth;
        if (c == '>' || c == ')') bracket_closed = --depth == 0;
      }
      // Tokens are upper-cased and joined without the dropped spaces: "map<string, bigint>" is
      // stored as "MAP<STRING,BIGINT>".
      type += upper(t->text);
      p.skip();
    }
    // Happens when a name is followed directly by ',' or ')'.
    if (type.empty()) return bad_request("Column '" + col.name + "' has no type.");
    if (!known_type(type_base(type)))
      return bad_request("Column '" + col.name +
                         "' has a type the warehouse does not know: " + type.substr(0, 60) + ".");
    col.data_type = type;
    // Options may come in any order and repeat. NOT NULL and DEFAULT are checked for shape and not
    // recorded, and DEFAULT consumes exactly one token. Only COMMENT is stored.
    for (;;) {
      if (p.accept_kw("NOT")) {
        if (auto s = p.expect_kw("NULL"); !s) return s.error();
      } else if (p.accept_kw("DEFAULT")) {
        if (p.done()) return bad_request("DEFAULT needs a value.");
        p.skip();
      } else if (p.accept_kw("COMMENT")) {
        auto c = p.string_literal("column comment");
        if (!c) return c.error();
        col.comment = c.value();
      } else {
        break;
      }
    }
    // Duplicate names are compared case-insensitively, since `a` and `A` would clash in SQLite.
    for (const auto& other : cols)
      if (iequals(other.name, col.name))
        return bad_request("Column '" + col.name + "' is named twice.");
    cols.push_back(std::move(col));
    if (p.accept_punct(',')) continue;
    if (auto s = p.expect_punct(')'); !s) return s.error();
    return cols;
  }
}

// The token must be a Number that `from_chars` reads as a positive 64-bit value. Zero, negatives
// (the '-' is a separate Punct) and values that overflow all give the same error.
Result<std::int64_t> lifecycle_value(Parser& p) {
  auto* t = p.peek();
  std::int64_t days = 0;
  if (!t || t->kind != Tok::Number ||
      std::from_chars(t->text.data(), t->text.data() + t->text.size(), days).ec != std::errc() ||
      days <= 0)
    return bad_request("LIFECYCLE needs a positive number of days.");
  p.skip();
  return days;
}

// Consumes a balanced ( … ) and ignores what is inside. Nested parentheses raise and lower
// `depth`, and reaching the end first is an error.
Status skip_parenthesised(Parser& p) {
  if (auto s = p.expect_punct('('); !s) return s;
  int depth = 1;
  while (!p.done() && depth > 0) {
    if (p.is_punct('(')) ++depth;
    if (p.is_punct(')')) --depth;
    p.skip();
  }
  if (depth != 0) return bad_request("A parenthesis is not closed.");
  return {};
}

Result<Plan> parse_create(Parser& p) {
  // CREATE SCHEMA [IF NOT EXISTS] [project.]schema [COMMENT 'text'], with nothing after it.
  if (p.accept_kw("SCHEMA")) {
    CreateSchema cs;
    if (p.accept_kw("IF")) {
      if (auto s = p.expect_kw("NOT"); !s) return s.error();
      if (auto s = p.expect_kw("EXISTS"); !s) return s.error();
      cs.if_not_exists = true;
    }
    auto first = p.ident("schema");
    if (!first) return first.error();
    cs.schema = first.value();
    // With two parts, the first moves into `project` and the second becomes the schema.
    if (p.accept_punct('.')) {
      auto second = p.ident("schema");
      if (!second) return second.error();
      cs.project = cs.schema;
      cs.schema = second.value();
    }
    if (auto s = check_schema_name(cs.schema); !s) return s.error();
    if (p.accept_kw("COMMENT")) {
      auto c = p.string_literal("schema comment");
      if (!c) return c.error();
      cs.comment = c.value();
    }
    if (!p.done()) return bad_request("Unexpected text " + p.where() + ".");
    return Plan{cs};
  }
  if (!p.accept_kw("TABLE"))
    return bad_request(
        "The local warehouse can create tables and schemas only (CREATE TABLE, CREATE SCHEMA).");
  bool if_not_exists = false;
  if (p.accept_kw("IF")) {
    if (auto s = p.expect_kw("NOT"); !s) return s.error();
    if (auto s = p.expect_kw("EXISTS"); !s) return s.error();
    if_not_exists = true;
  }
  auto ref = p.table_ref();
  if (!ref) return ref.error();

  std::string comment;
  std::optional<std::int64_t> lifecycle;
  std::vector<ColumnInfo> columns, partitions;
  bool has_columns = false;
  // The column list comes straight after the name. Without it, only clauses and AS may follow.
  if (p.is_punct('(')) {
    auto cols = column_list(p, /*allow_key=*/true);
    if (!cols) return cols.error();
    columns = std::move(cols.value());
    has_columns = true;
  } else if (p.is_kw("LIKE")) {
    return bad_request("CREATE TABLE … LIKE is not supported by the local warehouse.");
  }
  // Clauses may come in any order. A repeated COMMENT, PARTITIONED BY or LIFECYCLE replaces the
  // earlier value.
  while (!p.done()) {
    if (p.accept_kw("COMMENT")) {
      auto c = p.string_literal("table comment");
      if (!c) return c.error();
      comment = c.value();
    } else if (p.accept_kw("PARTITIONED")) {
      if (auto s = p.expect_kw("BY"); !s) return s.error();
      auto cols = column_list(p);
      if (!cols) return cols.error();
      partitions = std::move(cols.value());
    } else if (p.accept_kw("LIFECYCLE")) {
      auto days = lifecycle_value(p);
      if (!days) return days.error();
      lifecycle = days.value();
    } else if (p.accept_kw("TBLPROPERTIES")) {
      // Storage properties mean nothing to a local table.
      if (auto s = skip_parenthesised(p); !s) return s.error();
    } else if (p.is_kw("AS")) {
      // AS ends parsing: everything after it is the query, taken verbatim by `rest`.
      p.skip();
      if (has_columns || !partitions.empty())
        return bad_request(
            "CREATE TABLE … AS takes its columns from the query; it cannot also list columns or "
            "partitions here.");
      CreateTableAs ctas{if_not_exists, ref.value(), comment, lifecycle, p.rest()};
      // "CREATE TABLE t AS" with nothing after it gives an empty query here.
      if (ctas.query.empty()) return bad_request("CREATE TABLE … AS needs a query.");
      return Plan{ctas};
    } else {
      return bad_request("CREATE TABLE does not understand the text " + p.where() + ".");
    }
  }
  // Reached only when AS was absent, so a column list is required.
  if (!has_columns) return bad_request("CREATE TABLE needs a column list or AS SELECT.");
  // Partition and table columns share one namespace, compared case-insensitively.
  for (const auto& pc : partitions)
    for (const auto& c : columns)
      if (iequals(pc.name, c.name))
        return bad_request("Partition column '" + pc.name + "' is also a table column.");
  CreateTable ct;
  ct.if_not_exists = if_not_exists;
  ct.ref = ref.value();
  // `info.name` is only the table part; the schema and project stay in `ct.ref`.
  ct.info.name = ref.value().table;
  ct.info.comment = comment;
  ct.info.columns = std::move(columns);
  ct.info.partition_columns = std::move(partitions);
  ct.info.lifecycle = lifecycle;
  return Plan{ct};
}

Result<Plan> parse_insert(Parser& p) {
  InsertPartition ins;
  // OVERWRITE replaces, and INTO appends. One of the two must follow INSERT.
  if (p.accept_kw("OVERWRITE")) {
    ins.overwrite = true;
  } else if (!p.accept_kw("INTO")) {
    return bad_request("INSERT needs INTO or OVERWRITE.");
  }
  // The TABLE keyword is optional in both forms.
  bool wrote_table_kw = p.accept_kw("TABLE");
  if (ins.overwrite && !wrote_table_kw && p.is_kw("TABLE")) p.skip();
  auto ref = p.table_ref();
  if (!ref) return ref.error();
  ins.ref = ref.value();
  // PARTITION (col[=value], …): a column given without '=' is stored with an empty optional.
  if (p.accept_kw("PARTITION")) {
    if (auto s = p.expect_punct('('); !s) return s.error();
    for (;;) {
      auto col = p.ident("partition column");
      if (!col) return col.error();
      std::optional<std::string> value;
      if (p.accept_punct('=')) {
        auto* t = p.peek();
        if (!t || (t->kind != Tok::String && t->kind != Tok::Number))
          return bad_request("A partition value must be a quoted text or a number " + p.where() +
                             ".");
        // Quoted values are rewritten as SQLite literals, so "a'b" becomes 'a''b'. Numbers keep
        // their written text.
        value = t->kind == Tok::String ? sql_string(unquote(t->text)) : std::string(t->text);
        p.skip();
      }
      ins.partition.emplace_back(col.value(), value);
      if (p.accept_punct(',')) continue;
      if (auto s = p.expect_punct(')'); !s) return s.error();
      break;
    }
  }
  // '(' followed by anything but SELECT or WITH opens a column list, as in INSERT INTO t (a, b)
  // VALUES …. A '(' followed by SELECT or WITH opens a bracketed query.
  if (p.is_punct('(') && !p.is_kw("SELECT", 1) && !p.is_kw("WITH", 1)) {
    if (!ins.partition.empty() || ins.overwrite)
      return bad_request(
          "A column list is not supported with INSERT OVERWRITE or PARTITION; select the "
          "columns in table order instead.");
    ins.column_list = true;
  }
  if (!(p.is_kw("SELECT") || p.is_kw("WITH") || p.is_kw("VALUES") || p.is_punct('(')))
    return bad_request("INSERT needs SELECT or VALUES " + p.where() + ".");
  // The query text includes the column list when there is one.
  ins.query = p.rest();
  return Plan{ins};
}

Result<Plan> parse_grant(Parser& p, bool revoke) {
  Grant g;
  g.revoke = revoke;
  for (;;) {
    // Privileges are comma-separated words. ALL, with an optional PRIVILEGES, stands for every
    // table privilege.
    auto* t = p.peek();
    if (!t || t->kind != Tok::Word) return bad_request("Expected a privilege " + p.where() + ".");
    std::string word = upper(t->text);
    p.skip();
    if (word == "ALL") {
      p.accept_kw("PRIVILEGES");
      g.privileges = table_privileges();
    } else {
      bool known = false;
      for (const auto& priv : table_privileges())
        if (upper(priv) == word) {
          known = true;
          if (std::find(g.privileges.begin(), g.privileges.end(), priv) == g.privileges.end())
            g.privileges.push_back(priv);
        }
      if (!known)
        return bad_request("Unknown table privilege " + word.substr(0, 30) +
                           "; use Describe, Select, Alter, Update, Drop, Download or ALL.");
    }
    if (!p.accept_punct(',')) break;
  }
  if (auto s = p.expect_kw("ON"); !s) return s.error();
  p.accept_kw("TABLE");
  auto ref = p.table_ref();
  if (!ref) return ref.error();
  g.ref = ref.value();
  // GRANT names its principal after TO and REVOKE after FROM, so a mixed form fails here.
  if (auto s = p.expect_kw(revoke ? "FROM" : "TO"); !s) return s.error();
  // The principal type is USER unless ROLE is written; an explicit USER is accepted and changes
  // nothing.
  g.principal_type = "USER";
  if (p.accept_kw("ROLE"))
    g.principal_type = "ROLE";
  else
    p.accept_kw("USER");
  auto* t = p.peek();
  // A principal may be a quoted string, which allows spaces and other characters, or a plain or
  // backtick name.
  if (t && t->kind == Tok::String) {
    g.principal = unquote(t->text);
    p.skip();
  } else {
    auto name = p.ident("principal");
    if (!name) return name.error();
    g.principal = name.value();
  }
  g.principal = trim(g.principal);
  // After trimming, a name must have 1 to 256 bytes.
  if (g.principal.empty() || g.principal.size() > 256)
    return bad_request("A principal needs a name of at most 256 characters.");
  for (unsigned char c : g.principal)
    if (c < 0x20) return bad_request("A principal name cannot hold control characters.");
  if (!p.done()) return bad_request("Unexpected text " + p.where() + ".");
  // Privileges in their canonical order, whatever order they were written in.
  std::vector<std::string> ordered;
  // Rebuilds the list in the order `table_privileges()` gives, so the same grant always produces
  // the same plan.
  for (const auto& priv : table_privileges())
    if (std::find(g.privileges.begin(), g.privileges.end(), priv) != g.privileges.end())
      ordered.push_back(priv);
  g.privileges = std::move(ordered);
  return Plan{g};
}

// Writes a literal in the warehouse's backslash style, which `unquote` reads back exactly. For
// example, it's becomes 'it\'s', and that unquotes to it's.
std::string ddl_string(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "'";
}

// Backticks inside a name are doubled, so a`b becomes `a``b`. `lex` keeps the doubled pair inside
// the QIdent, and `unquote` halves it.
std::string ddl_name(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

}  // namespace

std::string create_table_ddl(const TableInfo& table, std::string_view schema) {
  // One column per line. The stored `data_type` text is emitted as it is, and comments go through
  // `ddl_string`.
  auto columns = [](const std::vector<ColumnInfo>& cols) {
    std::string out = "(\n";
    for (std::size_t i = 0; i < cols.size(); ++i) {
      out += "  " + ddl_name(cols[i].name) + " " + cols[i].data_type;
      if (!cols[i].comment.empty()) out += " COMMENT " + ddl_string(cols[i].comment);
      out += i + 1 < cols.size() ? ",\n" : "\n";
    }
    return out + ")";
  };
  // IF NOT EXISTS makes running the DDL again harmless when the table is already there.
  std::string ddl = "CREATE TABLE IF NOT EXISTS ";
  // The "default" schema and an empty schema produce an unqualified name.
  if (!schema.empty() && schema != "default") ddl += ddl_name(schema) + ".";
  ddl += ddl_name(table.name) + " " + columns(table.columns);
  if (!table.comment.empty()) ddl += "\nCOMMENT " + ddl_string(table.comment);
  if (!table.partition_columns.empty())
    ddl += "\nPARTITIONED BY " + columns(table.partition_columns);
  // A lifecycle of zero or less is left out, matching `lifecycle_value`, which rejects such values
  // on the way in.
  if (table.lifecycle && *table.lifecycle > 0)
    ddl += "\nLIFECYCLE " + std::to_string(*table.lifecycle);
  // `parse` drops trailing semicolons, so this output can be parsed again as it is.
  return ddl + ";";
}

Result<Plan> parse(std::string_view statement) {
  auto lexed = lex(statement);
  if (!lexed) return lexed.error();
  auto& toks = lexed.value();
  // Drop trailing semicolons; any other semicolon means a second statement.
  while (!toks.empty()) {
    auto& t = toks.back();
    if (t.kind == Tok::Space || t.kind == Tok::Comment || (t.kind == Tok::Punct && t.text == ";"))
      toks.pop_back();
    else
      break;
  }
  // Semicolons inside strings, names or comments are not Punct tokens, so only a real separator is
  // rejected here.
  for (const auto& t : toks)
    if (t.kind == Tok::Punct && t.text == ";") return bad_request("Run one statement at a time.");
  // `body` is the statement up to the end of its last kept token. As a prefix, it keeps every
  // token's `begin` offset valid.
  std::string_view body = toks.empty()
                              ? std::string_view{}
                              : statement.substr(0, toks.back().begin + toks.back().text.size());
  Parser p(body, toks);
  if (p.done()) return bad_request("The statement is empty.");

  if (p.accept_kw("SET")) {
    // SET works on raw text: the key runs from the first token after SET to the first '=', and the
    // value is everything after that '='.
    auto eq = body.find('=', p.peek() ? p.peek()->begin : body.size());
    if (p.done() || eq == std::string_view::npos)
      return bad_request("SET needs a flag and a value: SET vexa.name=value.");
    std::string key = trim(body.substr(p.peek()->begin, eq - p.peek()->begin));
    std::string value = trim(body.substr(eq + 1));
    // The key must start with "vexa." in any case, have at least one character after the dot and
    // contain no space. "SET vexa.x = 'a b'" gives the key vexa.x.
    if (key.size() < 6 || !iequals(key.substr(0, 5), "vexa.") || key.find(' ') != std::string::npos)
      return bad_request("Only vexa.… flags can be set (SET vexa.name=value).");
    // Quotes are stripped only when both ends match, so 'a b' becomes a b while 'a b" stays as
    // written.
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
        value.back() == value.front())
      value = unquote(value);
    return Plan{SetFlag{key, value}};
  }
  if (p.accept_kw("CREATE")) return parse_create(p);
  if (p.accept_kw("GRANT")) return parse_grant(p, false);
  if (p.accept_kw("REVOKE")) return parse_grant(p, true);
  if (p.accept_kw("DESC") || p.accept_kw("DESCRIBE")) {
    Describe d;
    // EXTENDED is the option only when a table name follows it.
    if (p.is_kw("EXTENDED") && p.peek(1)) {
      p.skip();
      d.extended = true;
    }
    p.accept_kw("TABLE");
    auto ref = p.table_ref();
    if (!ref) return ref.error();
    d.ref = ref.value();
    if (!p.done()) return bad_request("Unexpected text " + p.where() + ".");
    return Plan{d};
  }
  if (p.accept_kw("SHOW")) {
    if (p.accept_kw("TABLES")) {
      ShowTables st;
      // SHOW TABLES [IN|FROM [project.]schema]. Without IN or FROM, the schema and project stay
      // empty.
      if (p.accept_kw("IN") || p.accept_kw("FROM")) {
        auto first = p.ident("schema");
        if (!first) return first.error();
        st.schema = first.value();
        if (p.accept_punct('.')) {
          auto second = p.ident("schema");
          if (!second) return second.error();
          st.project = st.schema;
          st.schema = second.value();
        }
        if (auto s = check_schema_name(st.schema); !s) return s.error();
      }
      if (!p.done()) return bad_request("Unexpected text " + p.where() + ".");
      return Plan{st};
    }
    if (p.accept_kw("PARTITIONS")) {
      auto ref = p.table_ref();
      if (!ref) return ref.error();
      if (!p.done()) return bad_request("Unexpected text " + p.where() + ".");
      return Plan{ShowPartitions{ref.value()}};
    }
    return bad_request("The local warehouse answers SHOW TABLES and SHOW PARTITIONS t.");
  }
  if (p.accept_kw("DROP")) {
    if (!p.accept_kw("TABLE"))
      return bad_request("The local warehouse can drop tables only (DROP TABLE).");
    DropTable d;
    // DROP takes only IF EXISTS; IF NOT EXISTS fails at NOT.
    if (p.accept_kw("IF")) {
      if (auto s = p.expect_kw("EXISTS"); !s) return s.error();
      d.if_exists = true;
    }
    auto ref = p.table_ref();
    if (!ref) return ref.error();
    d.ref = ref.value();
    if (!p.done()) return bad_request("Unexpected text " + p.where() + ".");
    return Plan{d};
  }
  if (p.accept_kw("INSERT")) {
    // Marks the token right after INSERT, so the column-list form can be rebuilt from the same
    // point.
    std::size_t after_insert = p.pos();
    auto plan = parse_insert(p);
    if (!plan) return plan;
    auto& ins = std::get<InsertPartition>(plan.value());
    if (ins.column_list) {
      // A plain INSERT INTO runs as SQLite would, without the optional TABLE keyword.
      Parser again(body, lex(body).value());
      while (again.pos() < after_insert) again.skip();
      again.accept_kw("INTO");
      again.accept_kw("TABLE");
      // For example, "insert into table t (a) values (1)" becomes "INSERT INTO t (a) values (1)".
      return Plan{Passthrough{"INSERT INTO " + again.rest()}};
    }
    return plan;
  }
  // These statements go on as the written body, with trailing semicolons removed.
  if (p.is_kw("SELECT") || p.is_kw("WITH") || p.is_kw("UPDATE") || p.is_kw("DELETE") ||
      p.is_kw("VALUES") || p.is_punct('('))
    return Plan{Passthrough{std::string(body)}};
  // Quotes the first word, upper-cased and cut to 30 characters, and lists the statements the
  // warehouse runs.
  return bad_request("The local warehouse cannot run " + upper(p.peek()->text.substr(0, 30)) +
                     " statements; it runs SELECT, WITH, INSERT INTO/OVERWRITE, UPDATE, DELETE, "
                     "CREATE TABLE, CREATE SCHEMA, DROP TABLE, GRANT, REVOKE, DESC, SHOW TABLES, "
                     "SHOW PARTITIONS and SET vexa.… flags.");
}

// Maps by base name only: DECIMAL(10,2) gives NUMERIC, INT and BOOLEAN give INTEGER, and ARRAY,
// MAP, JSON, dates and strings all give TEXT.
std::string sqlite_type_for(std::string_view warehouse_type) {
  std::string base = type_base(warehouse_type);
  if (base == "TINYINT" || base == "SMALLINT" || base == "INT" || base == "INTEGER" ||
      base == "BIGINT" || base == "BOOLEAN")
    return "INTEGER";
  if (base == "FLOAT" || base == "DOUBLE") return "REAL";
  if (base == "DECIMAL" || base == "NUMERIC") return "NUMERIC";
  if (base == "BINARY") return "BLOB";
  // A BLOB cell holds a reference text; the declared name keeps it recognisable in results
  // while SQLite's affinity rules store the text unchanged.
  if (base == "BLOB") return kBlobReferenceType;
  return "TEXT";
}

// Reads a SQLite declared type back by substring, in a fixed order: INT is tested before REAL,
// NUMERIC and BLOB. Round trips widen: INT goes to INTEGER and comes back as BIGINT, and DATE goes
// to TEXT and comes back as STRING.
std::string warehouse_type_for_sqlite(std::string_view decl) {
  std::string u = upper(decl);
  // Must run before the "BLOB" substring test below; otherwise BLOBREF would map to BINARY.
  if (u == kBlobReferenceType) return "BLOB";
  if (u.find("INT") != std::string::npos) return "BIGINT";
  if (u.find("REAL") != std::string::npos || u.find("DOUB") != std::string::npos ||
      u.find("FLOA") != std::string::npos)
    return "DOUBLE";
  if (u.find("NUMERIC") != std::string::npos || u.find("DEC") != std::string::npos)
    return "DECIMAL";
  if (u.find("BLOB") != std::string::npos) return "BINARY";
  return "STRING";
}

Result<std::string> map_names(std::string_view sql, std::string_view project,
                              std::string_view session_schema,
                              const std::vector<std::string>& schemas) {
  auto lexed = lex(sql);
  if (!lexed) return lexed.error();
  std::vector<Token> toks = std::move(lexed.value());
  // The session's schema maps to SQLite's "main". A known schema is written with the spelling in
  // `schemas`, and an unknown one is quoted as written.
  auto alias_for = [&](std::string_view schema) -> std::string {
    if (iequals(schema, session_schema)) return "main";
    for (const auto& s : schemas)
      if (iequals(s, schema)) return quote_ident(s);
    return quote_ident(schema);
  };
  auto is_schema = [&](std::string_view name) {
    for (const auto& s : schemas)
      if (iequals(s, name)) return true;
    return false;
  };
  // Backtick names are compared by their unquoted value; bare words are compared as written.
  auto name_of = [](const Token& t) {
    return t.kind == Tok::QIdent ? unquote(t.text) : std::string(t.text);
  };
  auto is_name = [](const Token* t) {
    return t && (t->kind == Tok::Word || t->kind == Tok::QIdent);
  };
  auto is_dot = [](const Token* t) { return t && t->kind == Tok::Punct && t->text == "."; };

  std::string out;
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    auto at = [&](std::size_t k) -> const Token* { return k < toks.size() ? &toks[k] : nullptr; };
    // A name just after a dot is the middle or end of a chain already handled, so c in a.b.c never
    // starts a new chain.
    bool after_dot = i > 0 && is_dot(at(i - 1));
    if (is_name(&t) && !after_dot && is_dot(at(i + 1)) && is_name(at(i + 2))) {
      std::string first = name_of(t);
      // project.schema.table, where the project is the session's and the middle part is a known
      // schema, becomes schema-alias.table. Example: in a session on project p and schema s, p.s.t
      // becomes main followed by the quoted t.
      if (is_dot(at(i + 3)) && is_name(at(i + 4)) && iequals(first, project) &&
          is_schema(name_of(toks[i + 2]))) {
        out += alias_for(name_of(toks[i + 2])) + "." + quote_ident(name_of(toks[i + 4]));
        i += 4;
        continue;
      }
      // A three-part name whose middle part is a known schema, but whose first part is neither a
      // schema nor this project, names another project and is refused.
      if (is_dot(at(i + 3)) && is_name(at(i + 4)) && is_schema(name_of(toks[i + 2])) &&
          !is_schema(first))
        return bad_request("Tables of project " + first.substr(0, 128) +
                           " cannot be reached from a session on project " + std::string(project) +
                           ".");
      // schema.table becomes the schema's alias plus the quoted table. Any other a.b (an alias and
      // a column, for instance) falls through and is copied token by token.
      if (is_schema(first)) {
        out += alias_for(first) + "." + quote_ident(name_of(toks[i + 2]));
        i += 2;
        continue;
      }
      // project.table means the table in the "default" schema, which becomes main when the session
      // schema is "default".
      if (iequals(first, project)) {
        out += alias_for("default") + "." + quote_ident(name_of(toks[i + 2]));
        i += 2;
        continue;
      }
    }
    switch (t.kind) {
      // Backtick names are written again with `quote_ident`, in SQLite's quoting.
      case Tok::QIdent:
        out += quote_ident(unquote(t.text));
        break;
      case Tok::String:
        // Warehouse strings may use double quotes and backslash escapes; SQLite's may not.
        out += sql_string(unquote(t.text));
        break;
      default:
        // Words, numbers, punctuation, spaces and comments are copied exactly as written.
        out += t.text;
    }
  }
  return out;
}

}  // namespace dravik::warehouse::dialect
