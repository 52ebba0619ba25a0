/*
 * Serves the workspace file routes directly on httplib responses, handing paths to ctx.workspace
 * for tree, read, write and delete. Successes answer bare JSON with success set, except the file
 * read, which answers plain text. Every failure goes through fail, which keeps the error's status.
 */
#include "controllers/controllers.h"

namespace dravik {

namespace {

// The workspace family answers bare JSON (no envelope); failures carry a message as well as
// the status so a client can show either.
void fail(httplib::Response& res, const Error& e) {
  http::write_json(res, e.status, {{"success", false}, {"message", e.message}});
}

// Adds success: true to any extra fields and answers 200, so a write answers {"path": ...,
// "success": true}.
void ok(httplib::Response& res, http::Json extra = http::Json::object()) {
  extra["success"] = true;
  http::write_json(res, 200, extra);
}

}  // namespace

void register_workspace_routes(http::Router& router, AppContext& ctx) {
  router.raw("GET", "/api/workspace/root", [&ctx](const httplib::Request&, httplib::Response& res) {
    http::write_json(res, 200, {{"path", ctx.workspace->root().string()}});
  });

  router.raw("GET", "/api/workspace/tree",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               // An absent path parameter reaches tree as an empty string.
               auto tree = ctx.workspace->tree(req.get_param_value("path"));
               if (!tree) return fail(res, tree.error());
               http::write_json(res, 200, tree.value());
             });

  router.raw("GET", "/api/workspace/file",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               auto text = ctx.workspace->read(req.get_param_value("path"));
               if (!text) return fail(res, text.error());
               res.status = 200;
               res.set_content(std::move(text.value()), "text/plain; charset=utf-8");
             });

  router.raw(
      "POST", "/api/workspace/file", [&ctx](const httplib::Request& req, httplib::Response& res) {
        // Parses without exceptions: malformed JSON becomes a discarded value, which is reported
        // here as a 400.
        auto body = http::Json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
          return fail(res, bad_request("The request body must be a JSON object."));
        if (!body.contains("path") || !body["path"].is_string())
          return fail(res, bad_request("The field \"path\" is required."));
        // content may be absent, null or text; any other type is rejected before the write.
        if (body.contains("content") && !body["content"].is_string() && !body["content"].is_null())
          return fail(res, bad_request("The field \"content\" must be text."));
        const std::string path = body["path"];
        // An absent content field writes empty text.
        const std::string content = body.value("content", std::string());
        if (auto s = ctx.workspace->write(path, content); !s) return fail(res, s.error());
        ok(res, {{"path", path}});
      });

  router.raw("DELETE", "/api/workspace/file",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               if (auto s = ctx.workspace->remove_file(req.get_param_value("path")); !s)
                 return fail(res, s.error());
               ok(res);
             });

  router.raw("DELETE", "/api/workspace/directory",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               if (auto s = ctx.workspace->remove_directory(req.get_param_value("path")); !s)
                 return fail(res, s.error());
               ok(res);
             });
}

}  // namespace dravik
