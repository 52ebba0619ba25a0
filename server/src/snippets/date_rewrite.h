#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace dravik::snippets {

// Moves a snippet to other dates. A snippet's dates are quoted literals in one of the forms
// yyyy-MM-dd, yyyyMMdd or yyyy/MM/dd; each is replaced by a new date written in that literal's
// own form. Only checked calendar dates are ever written into the SQL, and only inside the
// quotes of a literal that already held a date, so the statement's shape never changes.
struct DateRewriteRequest {
  std::string date;                          // for every date literal; empty: none
  std::map<std::string, std::string> dates;  // per literal (as written, or any form of its date)
};

struct DateRewrite {
  std::string sql;
  std::vector<std::pair<std::string, std::string>> replaced;  // literal as written, new text
};

// Whether the text is a real calendar date in one of the three forms.
bool is_calendar_date(std::string_view text);

// The SQL with the requested dates. Fails (400) on a value that is not a calendar date, on a
// per-literal entry that names no literal of the snippet, and on a request for a snippet
// without date literals.
Result<DateRewrite> rewrite_dates(std::string_view sql, const DateRewriteRequest& request);

}  // namespace dravik::snippets
