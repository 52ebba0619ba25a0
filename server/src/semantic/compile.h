#pragma once

#include "semantic/documents.h"
#include "semantic/probe.h"

namespace dravik::semantic {

// Compiles a package for the agent: every metric expression is evaluated on its table and every
// verified query is run (a few rows), each against the package's own warehouse project; the
// suggested prompts of every playbook are built. Answers {ok, compiledAt, errors, errorLines,
// warnings, warningLines, metrics, queries, suggestedPrompts}; `ok` is false when any check failed,
// with the reasons in `errors` (English texts) and again in `errorLines` as {code, params, message}
// lines (codes `compile.metricIncomplete` {metric}, `compile.metricFailed` {metric, error} and
// `compile.queryFailed` {query, error}, the error being the engine's message). `warnings` are
// English texts; `warningLines` carry the same warnings as {code, params, message} lines (codes
// `compile.queryWithoutSql` {query} and `compile.unknownPreferredMetric` {playbook, metric}).
Json compile_package(const Documents& docs, const Probe& probe);

// The suggested prompts of a package: per playbook its own prompts, else its fallback prompts,
// else prompts built from its preferred metrics and dimensions. [{scenarioId, scenarioName,
// prompts: [{prompt}]}]
Json build_suggested_prompts(const Documents& docs);

}  // namespace dravik::semantic
