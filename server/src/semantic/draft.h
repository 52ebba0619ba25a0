#pragma once

#include <string>
#include <vector>

#include "semantic/documents.h"
#include "semantic/probe.h"

namespace dravik::semantic {

struct DraftRequest {
  std::string domain;
  std::string name;
  std::string description;
  std::vector<std::string> tables;
  // Tables already in the package: read for joins towards the new tables, but not drafted.
  std::vector<std::string> context_tables;
  std::int64_t sample_rows = 200;
};

// A line of the generation log, for the page to say in its own language: a code, its values and
// the English text for readers without the catalogue (the server's log).
// {code, params, message}; codes are draft.tablesRead, draft.itemsDrafted, draft.joinsFound and
// draft.queriesVerified.
Json log_line(const std::string& code, Json params, std::string message);

struct Draft {
  Documents docs;
  std::vector<Json> log;
  std::vector<std::string> warnings;
};

// A first package built by rules from the tables' metadata and a sample of their rows: an entity
// per table on its id column, COUNT / SUM / AVG metrics, low-cardinality text columns as
// dimensions, joins from *_id columns and column comments that name another table's column, terms
// from the comments, aggregate queries that ran against the warehouse, and one playbook.
Result<Draft> build_draft(const Probe& probe, const DraftRequest& request);

}  // namespace dravik::semantic
