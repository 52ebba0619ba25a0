/*
 * Turns the package document the workbench sends into per-file JSON documents and back, and gives
 * lenient readers over them. The parts() table drives each step: documents_from_package runs
 * normalise_part on every part in that order, and package_from_documents walks the same table
 * back, filling absent parts with empty forms. items_of and mutable_items use its list keys to
 * reach each file's list. The text helpers turn strings, numbers and booleans into text and treat
 * whitespace-only values as absent; the naming rules and the compile and draft code read fields
 * this way.
 */
#include "semantic/documents.h"

#include <algorithm>
#include <set>

namespace dravik::semantic {

namespace {

// The fields that name an item, any one of which must be given.
std::vector<std::string_view> naming_fields(std::string_view file) {
  // The order matters for messages: a nameless item's error cites the first field of its list,
  // e.g. "needs a source" for joins.
  if (file == "terms") return {"term", "name"};
  if (file == "metrics") return {"name"};
  if (file == "entities") return {"name"};
  if (file == "joins")
    return {"source", "sourceEntity", "fromEntity", "left", "leftTable", "fromTable"};
  if (file == "verifiedQueries") return {"id", "name"};
  if (file == "playbooks") return {"id", "name"};
  if (file == "causalTemplates") return {"id", "triggerMetric"};
  if (file == "checks") return {"id", "name", "title"};
  if (file == "interfaces") return {"id", "apiName", "name"};
  return {};
}

// True for an empty string or one made only of spaces, tabs, carriage returns and newlines.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// A function-local static, so the reference items_of hands out for missing parts stays valid after
// the call returns.
const Json& empty_list() {
  static const Json empty = Json::array();
  return empty;
}

}  // namespace

// This order is the order in which parts are normalised, so the first bad part here stops
// documents_from_package, and the order in which package_from_documents writes keys. Only pack has
// an empty list_key, which items_of treats as having no list.
const std::vector<PartSpec>& parts() {
  static const std::vector<PartSpec> all = {
      {"pack", "", ""},
      {"terms", "terms", "term"},
      {"metrics", "metrics", "metric"},
      {"entities", "entities", "entity"},
      {"joins", "joins", "join"},
      {"verifiedQueries", "queries", "query"},
      {"playbooks", "scenarios", "scenario"},
      {"causalTemplates", "templates", "causal"},
      {"interfaces", "interfaces", "interface"},
      {"checks", "checks", "check"},
  };
  return all;
}

// Linear scan over the ten parts; nullptr for a name that is not a part.
const PartSpec* find_part(std::string_view file) {
  for (const auto& p : parts())
    if (file == p.file) return &p;
  return nullptr;
}

// Accepts 1 to 64 characters from a–z, 0–9 and underscore: "sales_eu" passes, "Sales-EU" fails on
// the capital letters and the hyphen, and an empty id fails on length.
Status check_domain_id(std::string_view id) {
  if (id.empty() || id.size() > 64)
    return bad_request("A semantic package id must have 1 to 64 characters.");
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return bad_request(
          "A semantic package id may hold only lower-case letters, digits and "
          "underscores.");
  return {};
}

std::string text_of(const Json& item, std::string_view key) {
  if (!item.is_object()) return {};
  auto it = item.find(std::string(key));
  if (it == item.end()) return {};
  // Integers go through std::to_string (42 gives "42"), other numbers through dump (1.5 gives
  // "1.5"); null, arrays and objects read as empty.
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_number()) return it->dump();
  return {};
}

// Returns the first value that is not blank, untrimmed: with keys {id, name} and item {id: " ",
// name: "x"} the result is "x".
std::string first_text(const Json& item, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    std::string v = text_of(item, k);
    if (!blank(v)) return v;
  }
  return {};
}

// Keeps only non-blank string elements, so unlike text_of numbers are dropped: ["a", 3, " "] gives
// ["a"]; a missing or non-list field gives an empty vector.
std::vector<std::string> text_list(const Json& item, std::string_view key) {
  std::vector<std::string> out;
  if (!item.is_object()) return out;
  auto it = item.find(std::string(key));
  if (it == item.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    std::string s = v.is_string() ? v.get<std::string>() : std::string();
    if (!blank(s)) out.push_back(s);
  }
  return out;
}

Result<Json> normalise_part(const PartSpec& part, const Json& in) {
  const std::string file = part.file;
  // pack is stored as given: null becomes an empty object and any non-object is refused.
  if (file == "pack") {
    if (in.is_null()) return Json::object();
    if (!in.is_object()) return bad_request("pack.json must hold a JSON object.");
    return in;
  }
  Json list;
  // Three input shapes are accepted: null (an empty list), a bare list, or an object holding the
  // list under its key.
  if (in.is_null()) {
    list = Json::array();
  } else if (in.is_array()) {
    list = in;
  } else if (in.is_object()) {
    auto it = in.find(part.list_key);
    // The workbench reads glossary and scenarios as older names of the same lists.
    if (it == in.end() && file == "terms") it = in.find("glossary");
    if (it == in.end() && file == "playbooks") it = in.find("scenarios");
    // An object without the key yields an empty list, not an error.
    if (it == in.end()) {
      list = Json::array();
    } else if (!it->is_array()) {
      return bad_request(file + ".json: \"" + part.list_key + "\" must be a list.");
    } else {
      list = *it;
    }
  } else {
    return bad_request(file + ".json must hold a list or an object with \"" + part.list_key +
                       "\".");
  }
  const auto naming = naming_fields(file);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& item = list[i];
    // Items are numbered from 1 in messages; interfaces may be non-blank plain strings, and every
    // other item must be an object with at least one naming field that is not blank.
    if (file == "interfaces" && item.is_string()) {
      if (blank(item.get<std::string>()))
        return bad_request("interfaces.json: item " + std::to_string(i + 1) + " has no name.");
      continue;
    }
    if (!item.is_object())
      return bad_request(file + ".json: item " + std::to_string(i + 1) + " is not an object.");
    bool named = std::any_of(naming.begin(), naming.end(),
                             [&](std::string_view k) { return !blank(text_of(item, k)); });
    if (!named)
      return bad_request(file + ".json: item " + std::to_string(i + 1) + " needs a " +
                         std::string(naming.front()) + ".");
  }
  // The file is rebuilt from the list alone, so any other top-level keys of an object input are
  // dropped.
  return Json{{part.list_key, list}};
}

Result<Documents> documents_from_package(const Json& package) {
  if (!package.is_object()) return bad_request("The package must be a JSON object.");
  Documents docs;
  // Every part gets an entry, an absent one normalised from null to its empty form; package keys
  // that are not parts are ignored, and the first failing part ends the call with its error.
  for (const auto& p : parts()) {
    auto it = package.find(p.file);
    Json part = it == package.end() ? Json() : *it;
    auto n = normalise_part(p, part);
    if (!n) return n.error();
    docs[p.file] = std::move(n.value());
  }
  return docs;
}

// Parts missing from docs come out as an empty object for pack and as {list_key: []} for the rest;
// documents under names that are not parts are not written.
Json package_from_documents(const Documents& docs) {
  Json out = Json::object();
  for (const auto& p : parts()) {
    auto it = docs.find(p.file);
    if (it != docs.end()) {
      out[p.file] = it->second;
    } else if (std::string(p.file) == "pack") {
      out[p.file] = Json::object();
    } else {
      out[p.file] = Json{{p.list_key, Json::array()}};
    }
  }
  return out;
}

// The reference points into docs or at the shared empty list, so it stays valid only while docs is
// unchanged; pack, unknown names and malformed documents all give the empty list.
const Json& items_of(const Documents& docs, std::string_view file) {
  const PartSpec* p = find_part(file);
  if (!p || !*p->list_key) return empty_list();
  auto it = docs.find(std::string(file));
  if (it == docs.end() || !it->second.is_object()) return empty_list();
  auto l = it->second.find(p->list_key);
  return l != it->second.end() && l->is_array() ? *l : empty_list();
}

// file must be one of the names in parts(), since the spec found for it is used directly. A
// missing or non-object document, or a non-list under the key, is replaced, so whatever stood
// there is lost.
Json& mutable_items(Documents& docs, std::string_view file) {
  const PartSpec* p = find_part(file);
  Json& doc = docs[std::string(file)];
  if (!doc.is_object()) doc = Json::object();
  Json& list = doc[p->list_key];
  if (!list.is_array()) list = Json::array();
  return list;
}

// Tables come in first-seen order with duplicates and blank names skipped: the pack's
// defaultTables, then entity tables, then metric tables.
std::vector<std::string> package_tables(const Documents& docs) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](const std::string& t) {
    if (!blank(t) && seen.insert(t).second) out.push_back(t);
  };
  auto pack = docs.find("pack");
  if (pack != docs.end())
    for (const auto& t : text_list(pack->second, "defaultTables")) add(t);
  for (const char* file : {"entities", "metrics"})
    for (const auto& item : items_of(docs, file)) add(text_of(item, "table"));
  return out;
}

}  // namespace dravik::semantic
