#pragma once

#include "semantic/documents.h"

namespace dravik::semantic {

// The read-only package that describes the sample warehouse (project `demo` of local://demo):
// its orders, customers, products and clickstream.
const Documents& system_package();
inline constexpr std::string_view kSystemEndpoint = "local://demo";
inline constexpr std::string_view kSystemProject = "demo";

// The checks a playbook can list, with what each step does.
const Json& check_definitions();

}  // namespace dravik::semantic
