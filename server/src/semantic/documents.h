#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace dravik::semantic {

using Json = nlohmann::json;

// A package is a set of JSON documents, one file each, named as the parts of the package
// document the workbench reads (terms.json holds {terms: [...]}, and so on).
struct PartSpec {
  const char* file;      // file name without .json, and the key in the package document
  const char* list_key;  // the key holding the list inside the file; empty for pack and interfaces
  const char* id_prefix;
};
const std::vector<PartSpec>& parts();
const PartSpec* find_part(std::string_view file);

// Everything of a package except its source and compiled output: file name -> document.
using Documents = std::map<std::string, Json>;

// Domain ids become folder names and travel in URLs: lower-case letters, digits and underscores.
Status check_domain_id(std::string_view id);
inline constexpr std::string_view kSystemDomain = "system";

// Brings one file into its stored form: a bare list or an object holding the list under its key
// become {key: [...]}; every item must be an object (interfaces may also be plain names), and the
// item's identifying field must be a non-blank text. Errors say which file and item is wrong.
Result<Json> normalise_part(const PartSpec& part, const Json& in);

// The full package as the workbench sends it for publishing and enhancement, split into files.
// Parts that are absent come out empty.
Result<Documents> documents_from_package(const Json& package);
// The full package in the form the workbench sends and reads (parts keyed by file name).
Json package_from_documents(const Documents& docs);

// The list of items of a part (empty for a missing or malformed one).
const Json& items_of(const Documents& docs, std::string_view file);
Json& mutable_items(Documents& docs, std::string_view file);

// The text of a field when it is a string, a number or a boolean; else empty.
std::string text_of(const Json& item, std::string_view key);
// The first non-blank text among the keys.
std::string first_text(const Json& item, std::initializer_list<std::string_view> keys);
std::vector<std::string> text_list(const Json& item, std::string_view key);

// Tables named by a package: the pack's default tables, then every table of entities and metrics.
std::vector<std::string> package_tables(const Documents& docs);

}  // namespace dravik::semantic
