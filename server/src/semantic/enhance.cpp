/*
 * Runs a model over the parts of a semantic package batch by batch and folds its descriptive
 * suggestions back into the drafted documents. enhance_package walks the requested parts in order
 * and splits each list into batches of up to twelve items, with the pack sent as one batch. Each
 * batch goes to ask together with a text outline of the package's tables, and ask makes one
 * non-streamed chat-completion call and returns the answered text. json_in_answer pulls the JSON
 * out of that text, item_id pairs proposed items with batch items, and merge_item copies the
 * allowed fields, checking expressions and SQL against the warehouse through the Probe. Progress
 * goes out through emit; a false answer from it, a cancel or a failed call ends the run with an
 * error naming the part.
 */
#include "semantic/enhance.h"

#include <chrono>
#include <map>
#include <set>

#include "ai/completion_stream.h"
#include "ai/upstream_call.h"
#include "util/log.h"

namespace dravik::semantic {

namespace {

using namespace std::chrono_literals;

// Items per model call: a list of 30 items gives batches holding indices 0–11, 12–23 and 24–29.
constexpr std::size_t kBatchSize = 12;
// How long ask keeps waiting for response headers while each 500 ms wait ends with a 504 status.
constexpr auto kHeaderTimeout = 90s;
// The longest stretch with no new body bytes before ask gives up on the call.
constexpr auto kIdleTimeout = 120s;
// 2 << 20 bytes, i.e. 2 MiB, is the largest body ask accepts.
constexpr std::size_t kMaxAnswerBytes = std::size_t{2} << 20;

// Fields that give an item its place in the warehouse; the model may describe, not move, them.
const std::set<std::string>& structural_fields() {
  // Built once on first use; merge_item skips any proposed key in this set, so these fields keep
  // their drafted values whatever the model answers.
  static const std::set<std::string> f = {"id",         "table",
                                          "primaryKey", "idField",
                                          "source",     "target",
                                          "leftTable",  "rightTable",
                                          "condition",  "joinCondition",
                                          "joinType",   "requiredTables",
                                          "queryId",    "verificationQueries",
                                          "domain",     "defaultTables",
                                          "verified",   "sampleRowCount",
                                          "type",       "aggregationType"};
  return f;
}

// content is empty when the reply held no text; enhance_package then treats the answer as unusable
// rather than as a failure, and the draft stays.
struct ModelAnswer {
  std::string content;
  std::optional<std::string> failure;  // the call itself failed: the run stops
  bool cancelled = false;
};

// Headers are awaited in 500 ms steps and the body is pumped in 200 ms steps, so a cancel is seen
// within one step. The body is bounded both by size and by idle time.
ModelAnswer ask(const ModelAccess& model, const std::string& system, const std::string& user,
                const std::atomic<bool>& cancel) {
  ModelAnswer out;
  // A low temperature and stream false; the replace handler keeps invalid UTF-8 in the prompt from
  // making dump throw.
  Json request = {{"model", model.settings.model},
                  {"stream", false},
                  {"temperature", 0.2},
                  {"messages", Json::array({{{"role", "system"}, {"content", system}},
                                            {{"role", "user"}, {"content", user}}})}};
  auto started =
      ai::UpstreamCall::start(model.endpoint, model.settings.api_key,
                              request.dump(-1, ' ', false, Json::error_handler_t::replace), false);
  if (!started) {
    out.failure = started.error().message;
    return out;
  }
  auto& call = *started.value();
  auto deadline = std::chrono::steady_clock::now() + kHeaderTimeout;
  for (;;) {
    if (cancel) {
      out.cancelled = true;
      return out;
    }
    auto h = call.wait_for_headers(500ms);
    if (h) break;
    // Only a 504 status counts as not yet, and the loop goes on until kHeaderTimeout; any other
    // error, or the deadline passing, ends the call.
    if (h.error().status != 504 || std::chrono::steady_clock::now() >= deadline) {
      out.failure = h.error().message;
      return out;
    }
  }
  std::string body;
  auto last = std::chrono::steady_clock::now();
  for (bool more = true; more;) {
    if (cancel) {
      out.cancelled = true;
      return out;
    }
    std::size_t before = body.size();
    more = call.pump(200ms, body);
    auto now = std::chrono::steady_clock::now();
    // The idle clock restarts only when the pump added bytes, so a steady trickle never times out
    // but 120 s of silence does.
    if (body.size() != before) last = now;
    if (body.size() > kMaxAnswerBytes) {
      out.failure = "The model's answer is too large.";
      return out;
    }
    if (now - last > kIdleTimeout) {
      out.failure = "The model service stopped sending.";
      return out;
    }
  }
  // A failure the call reports after the body ends takes precedence over the status code.
  if (call.failure()) {
    out.failure = *call.failure();
    return out;
  }
  // The key is hidden before any part of the body can reach an error message.
  body = ai::hide_secret(body, model.settings.api_key);
  if (call.status() < 200 || call.status() >= 300) {
    out.failure = "The model service answered " + std::to_string(call.status()) +
                  (body.empty() ? std::string() : ": " + body.substr(0, 300));
    return out;
  }
  // Parsing without exceptions: invalid text becomes a discarded value, which fails is_object and
  // falls through to reading the body as data lines.
  Json answer = Json::parse(body, nullptr, false);
  if (answer.is_object() && answer.contains("choices") && answer["choices"].is_array() &&
      !answer["choices"].empty()) {
    const Json& choice = answer["choices"][0];
    if (choice.contains("message") && choice["message"].contains("content") &&
        choice["message"]["content"].is_string())
      out.content = choice["message"]["content"].get<std::string>();
    // A choices array whose first entry has no text content still returns here, with empty
    // content.
    return out;
  }
  // A service that streams although asked not to: the deltas make up the answer.
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(pos, end - pos);
    pos = end + 1;
    // Only lines beginning with data: count; a payload that does not parse as an object with a
    // choices array is skipped.
    if (line.rfind("data:", 0) != 0) continue;
    Json chunk = Json::parse(line.substr(5), nullptr, false);
    if (!chunk.is_object() || !chunk.contains("choices") || !chunk["choices"].is_array()) continue;
    for (const auto& c : chunk["choices"])
      if (c.contains("delta") && c["delta"].contains("content") &&
          c["delta"]["content"].is_string())
        out.content += c["delta"]["content"].get<std::string>();
  }
  return out;
}

// Outlines each package table for the prompt, e.g. "- sales.orders (Orders): id bigint, amount
// double [Net amount],". Tables that fail to parse or describe are left out, and no table is added
// after the one that takes the text past 6000 characters. Without a probe the text is empty and
// the prompt has no Tables section.
std::string describe_tables(const Probe* probe, const Documents& docs) {
  if (!probe) return "";
  std::string out;
  for (const auto& t : package_tables(docs)) {
    auto name = parse_table_name(t);
    if (!name) continue;
    auto info = probe->describe(name.value());
    if (!info) continue;
    out += "- " + name.value().text;
    if (!info.value().comment.empty()) out += " (" + info.value().comment + ")";
    out += ":";
    for (const auto& c : info.value().columns)
      out += " " + c.name + " " + c.data_type + (c.comment.empty() ? "" : " [" + c.comment + "]") +
             ",";
    out += "\n";
    if (out.size() > 6000) break;
  }
  return out;
}

// True only for an array of strings; an empty array counts as one.
bool is_text_list(const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& x : v)
    if (!x.is_string()) return false;
  return true;
}

// Lays the model's descriptive changes over the drafted item; answers whether anything changed.
bool merge_item(Json& drafted, const Json& proposed, const std::string& part, const Probe* probe) {
  bool changed = false;
  // Each key must pass one gate before it is written. Expression or formula count only in metrics
  // and only when the probe evaluates them on the item's table. sql counts only in verifiedQueries
  // and only when it runs with a limit of 5. An existing key needs a value of the same JSON kind,
  // and a new key must be a string or a list of strings.
  for (auto it = proposed.begin(); it != proposed.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (structural_fields().count(key)) continue;
    if (key == "expression" || key == "formula") {
      if (part != "metrics" || !value.is_string() || !probe) continue;
      if (!probe->evaluate_metric(text_of(drafted, "table"), value.get<std::string>())) continue;
    } else if (key == "sql") {
      if (part != "verifiedQueries" || !value.is_string() || !probe) continue;
      if (!probe->query(value.get<std::string>(), 5)) continue;
    } else if (drafted.contains(key)) {
      const Json& old = drafted[key];
      bool same_kind =
          (old.is_string() && value.is_string()) || (old.is_array() && value.is_array()) ||
          (old.is_object() && value.is_object()) || (old.is_number() && value.is_number()) ||
          (old.is_boolean() && value.is_boolean());
      if (!same_kind) continue;
    } else if (!value.is_string() && !is_text_list(value)) {
      continue;
    }
    // Equal values do not count, so an answer that only echoes the item reports no change, and a
    // part whose answers are all echoes ends as fallback.
    if (drafted.contains(key) && drafted[key] == value) continue;
    drafted[key] = value;
    changed = true;
  }
  return changed;
}

// The key that pairs a proposed item with a drafted one: an interface given as a plain string is
// its own id, and the other parts pass their candidate keys to first_text.
std::string item_id(const Json& item, const std::string& part) {
  if (part == "interfaces" && item.is_string()) return item.get<std::string>();
  if (part == "terms") return first_text(item, {"id", "term", "name"});
  if (part == "causalTemplates") return first_text(item, {"id", "triggerMetric"});
  return first_text(item, {"id", "name"});
}

// The rules here are only asked for; merge_item enforces the structural ones on whatever comes
// back.
const char* kSystemPrompt =
    "You improve one part of a semantic layer package that describes warehouse tables for "
    "analysts. Answer with JSON only, no prose: {\"items\": [...]} with one object per item you "
    "improve, each carrying the item's unchanged \"id\". Improve names, descriptions and "
    "synonyms (synonymsZh in Chinese, synonymsEn in English); keep tables, keys and join "
    "conditions as they are; never invent tables or columns.";

}  // namespace

// Matching against upper is exact, so a mixed-case name such as Terms gets through only if
// find_part accepts it as a part name.
std::string scope_part(std::string_view scope) {
  static const std::map<std::string, std::string> upper = {{"PACK", "pack"},
                                                           {"TERMS", "terms"},
                                                           {"METRICS", "metrics"},
                                                           {"ENTITIES", "entities"},
                                                           {"JOINS", "joins"},
                                                           {"VERIFIED_QUERIES", "verifiedQueries"},
                                                           {"PLAYBOOKS", "playbooks"},
                                                           {"CAUSAL_TEMPLATES", "causalTemplates"},
                                                           {"INTERFACES", "interfaces"},
                                                           {"CHECKS", "checks"}};
  auto it = upper.find(std::string(scope));
  if (it != upper.end()) return it->second;
  if (find_part(scope)) return std::string(scope);
  return {};
}

// For "Sure:\n```json\n{\"items\":[]}\n```" the fence cut keeps the text between the newline after
// the opening fence and the closing fence, and then the span from the first { to the last } is
// parsed. A reply with an opening fence but no closing one is searched whole.
Json json_in_answer(std::string_view text) {
  std::string t(text);
  auto fence = t.find("```");
  if (fence != std::string::npos) {
    auto start = t.find('\n', fence);
    auto end = start == std::string::npos ? std::string::npos : t.find("```", start);
    if (end != std::string::npos) t = t.substr(start + 1, end - start - 1);
  }
  auto first = t.find_first_of("{[");
  if (first == std::string::npos) return nullptr;
  char close = t[first] == '{' ? '}' : ']';
  auto last = t.find_last_of(close);
  // A missing closer, or one found only before the opener, gives null, as does a span that fails
  // to parse.
  if (last == std::string::npos || last < first) return nullptr;
  Json parsed = Json::parse(t.substr(first, last - first + 1), nullptr, false);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

// docs is taken by value and returned in the result, so changes merged before a stop are kept even
// when error is set.
EnhanceResult enhance_package(Documents docs, const std::vector<std::string>& scopes,
                              const ModelAccess& model, const Probe* probe,
                              const std::atomic<bool>& cancel, const EnhanceEmit& emit) {
  EnhanceResult result;
  const std::string tables = describe_tables(probe, docs);
  auto stop = [&](const std::string& scope, std::string message) {
    result.error = std::move(message);
    result.error_scope = scope;
  };
  // Parts run in the order given; the first stop ends the whole run, and parts not reached appear
  // in neither enhanced nor fallback.
  for (const auto& part : scopes) {
    if (!emit("scope_start", {{"scope", part}})) {
      stop(part, "The reader went away.");
      break;
    }
    // The batches: the pack as one, every list in slices.
    std::vector<std::vector<std::size_t>> batches;
    const bool is_pack = part == "pack";
    // An empty list gives no batches, so the part sends nothing and ends as fallback.
    std::size_t count = is_pack ? 1 : items_of(docs, part).size();
    for (std::size_t i = 0; i < count; i += kBatchSize) {
      std::vector<std::size_t> b;
      for (std::size_t j = i; j < count && j < i + kBatchSize; ++j) b.push_back(j);
      batches.push_back(b);
    }
    bool accepted = false;
    for (std::size_t bi = 0; bi < batches.size() && !result.error; ++bi) {
      const auto& batch = batches[bi];
      if (cancel) {
        stop(part, "The enhancement was cancelled.");
        break;
      }
      if (!emit("batch_start", {{"scope", part},
                                {"batchIndex", bi + 1},
                                {"totalBatches", batches.size()},
                                {"itemCount", batch.size()}})) {
        stop(part, "The reader went away.");
        break;
      }
      Json items = Json::array();
      if (is_pack) {
        items.push_back(docs["pack"]);
      } else {
        const Json& all = items_of(docs, part);
        for (auto i : batch) items.push_back(all[i]);
      }
      std::string user = "Part: " + part + "\n";
      if (!tables.empty()) user += "Tables:\n" + tables;
      user += "Items:\n" + items.dump(1, ' ', false, Json::error_handler_t::replace);
      // The pack answer is also taken as a bare object, which the choice of proposed below wraps
      // in a list.
      if (is_pack) user += "\nAnswer {\"items\": [the improved pack object]}.";
      ModelAnswer answer = ask(model, kSystemPrompt, user, cancel);
      if (answer.cancelled) {
        stop(part, "The enhancement was cancelled.");
        break;
      }
      if (answer.failure) {
        stop(part, *answer.failure);
        break;
      }
      Json parsed = json_in_answer(answer.content);
      // Accepted shapes are {items: [...]}, a bare list, or for the pack a bare object; anything
      // else becomes null, which leads to the notJson summary.
      Json proposed = parsed.is_object() && parsed.contains("items") ? parsed["items"]
                      : parsed.is_array()                            ? parsed
                      : parsed.is_object() && is_pack                ? Json::array({parsed})
                                                                     : Json();
      std::size_t merged = 0;
      if (proposed.is_array()) {
        if (is_pack) {
          if (!proposed.empty() && proposed[0].is_object() &&
              merge_item(docs["pack"], proposed[0], part, probe))
            ++merged;
        } else {
          Json& all = mutable_items(docs, part);
          for (const auto& p : proposed) {
            if (!p.is_object()) continue;
            std::string id = item_id(p, part);
            // A proposal is matched only within the current batch, to the first item with the same
            // non-empty id; proposals whose ids match nothing there are dropped.
            for (auto i : batch) {
              if (all[i].is_object() && item_id(all[i], part) == id && !id.empty()) {
                if (merge_item(all[i], p, part, probe)) ++merged;
                break;
              }
            }
          }
        }
      }
      std::string summary = merged > 0 ? "Improved " + std::to_string(merged) + " of " +
                                             std::to_string(batch.size()) + " item(s)"
                            : proposed.is_array()
                                ? "The answer changed nothing usable; the draft stays"
                                : "The answer was not the expected JSON; the draft stays";
      log::info("semantic enhancement of " + part + ": " + summary);
      // One batch that improved something is enough to list the part as enhanced.
      if (merged > 0) accepted = true;
      // The page says it in its own language from the code; the summary is the English text.
      const char* code = merged > 0            ? "enhance.improved"
                         : proposed.is_array() ? "enhance.nothingUsable"
                                               : "enhance.notJson";
      if (!emit("llm_response", {{"scope", part},
                                 {"summary", summary},
                                 {"code", code},
                                 {"params", {{"improved", merged}, {"items", batch.size()}}}})) {
        stop(part, "The reader went away.");
        break;
      }
    }
    if (result.error) break;
    if (accepted)
      result.enhanced.push_back(part);
    else
      result.fallback.push_back(part);
    // Each finished part sends the whole package as it now stands, so the reader has the part's
    // result even if a later part stops the run.
    if (!emit("scope_complete", {{"scope", part},
                                 {"docs", package_from_documents(docs)},
                                 {"enhanced", accepted},
                                 {"fallback", !accepted}})) {
      stop(part, "The reader went away.");
      break;
    }
  }
  result.docs = std::move(docs);
  return result;
}

}  // namespace dravik::semantic
