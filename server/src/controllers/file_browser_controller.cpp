/*
 * Serves the file browser: roots, paged entry listings, resolving a file to its blob reference,
 * making folders, renaming, deleting, creating roots, and a streamed multipart upload whose
 * progress is polled by task id. Each route first goes through volumes_for, which accepts only a
 * connected LocalWarehouse connection and a valid project that exists, and then delegates to the
 * returned Volumes object. Rename and delete also pass the entry version the client sends. The
 * upload spools every part to a fresh directory and checks the manifest against those parts. It
 * then hands the files to start_upload and answers at once with the taskId that upload-status
 * reports on.
 */
#include <charconv>

#include "blobs/object_store.h"
#include "controllers/controllers.h"
#include "filebrowser/service.h"
#include "http/multipart_spool.h"
#include "warehouse/names.h"

namespace dravik {

namespace {

using filebrowser::Volumes;

// Every route below is registered under this prefix.
constexpr const char* kBase = "/api/v1/file-browser";

// A parameter from the JSON body or, failing that, the query.
std::string param(const http::ApiRequest& req, const char* name) {
  // A string in the body wins over the query. A body value of any other type, such as a number,
  // falls through to the query.
  if (req.body.is_object()) {
    auto it = req.body.find(name);
    if (it != req.body.end() && it->is_string()) return it->get<std::string>();
  }
  return req.query(name);
}

// When the body holds "version", the query is never consulted. An integer is used as is, and a
// string is parsed. A non-integer such as 1.5 leaves the text empty and is rejected.
Result<std::int64_t> version_param(const http::ApiRequest& req) {
  std::string text;
  if (req.body.is_object() && req.body.contains("version")) {
    const auto& v = req.body["version"];
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_string()) text = v.get<std::string>();
  } else {
    text = req.query("version");
  }
  std::int64_t value = 0;
  // from_chars skips no whitespace and accepts no '+', so "7" passes while " 7", "+7" and "7a"
  // fail. A leading '-' is accepted.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size())
    return bad_request("The request names no valid entry version; refresh and try again.");
  return value;
}

// The volumes of the project a request names, through its connection (which must be a
// connected local warehouse).
Result<std::shared_ptr<Volumes>> volumes_for(AppContext& ctx, const std::string& connection_id,
                                             const std::string& project_param) {
  // An empty id is refused here, before the store is asked about it.
  if (connection_id.empty()) return bad_request("The request names no connection.");
  auto bound = ctx.connections->bound(connection_id);
  if (!bound) return bound.error();
  // Only LocalWarehouse engines have file storage. Any other engine type ends the request with 400
  // rather than 404.
  auto wh = std::dynamic_pointer_cast<warehouse::LocalWarehouse>(bound.value().engine);
  if (!wh) return bad_request("This connection's warehouse keeps no file storage here.");
  // An absent project parameter falls back to the project saved with the connection.
  std::string project = project_param.empty() ? bound.value().record.project : project_param;
  // The name is validated before has_project, so a malformed name gives 400 and a well-formed
  // unknown one gives 404.
  if (auto s = warehouse::check_project_name(project); !s) return s.error();
  if (!wh->has_project(project)) return not_found("Project " + project + " does not exist.");
  return ctx.file_browser->volumes(wh, project);
}

// The connectionId from the body or query takes precedence, and req.connection_id() is used only
// when it is empty.
Result<std::shared_ptr<Volumes>> volumes_for(AppContext& ctx, const http::ApiRequest& req) {
  std::string connection = param(req, "connectionId");
  if (connection.empty()) connection = req.connection_id();
  return volumes_for(ctx, connection, param(req, "project"));
}

// An empty mime type becomes JSON null, and blobRef is added only when the entry has one.
http::Json entry_json(const filebrowser::Entry& e) {
  http::Json j{{"path", e.path},
               {"name", e.name},
               {"entryType", e.directory ? "directory" : "file"},
               {"sizeBytes", e.size},
               {"mimeType", e.mime_type.empty() ? http::Json(nullptr) : http::Json(e.mime_type)},
               {"updatedAtMs", e.updated_at_ms},
               {"version", e.version}};
  if (!e.blob_ref.empty()) j["blobRef"] = e.blob_ref;
  return j;
}

// Every mode other than Managed is reported as "append".
std::string mode_text(filebrowser::Mode m) {
  return m == filebrowser::Mode::Managed ? "managed" : "append";
}

// The streamed upload: every part goes to disk first, then a background task files them.
void upload(AppContext& ctx, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) {
  // This is a reader route with no Result to return, so errors are written into the response
  // directly.
  auto fail = [&res](const Error& e) { http::write_envelope_error(res, e.status, e.message); };
  // The spool exists before the body is read. Every failure path below must therefore call
  // discard, or the spooled parts stay on disk.
  auto [task_id, dir] = ctx.file_browser->new_spool();
  auto form = http::spool_multipart(req, reader, dir);
  auto discard = [&, dir = dir] { ctx.file_browser->discard_spool(dir); };
  if (!form) {
    discard();
    return fail(form.error());
  }
  auto manifest_it = form.value().fields.find("manifest");
  // Parsing with exceptions off turns malformed JSON into a discarded value. That value, like the
  // null used for a missing field, fails the is_object check.
  http::Json manifest = manifest_it == form.value().fields.end()
                            ? http::Json()
                            : http::Json::parse(manifest_it->second, nullptr, false);
  if (!manifest.is_object()) {
    discard();
    return fail(bad_request("The upload has no valid manifest."));
  }
  // Returns an empty string for a key that is missing or not a string.
  auto text = [&manifest](const char* key) {
    auto it = manifest.find(key);
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string connection = text("connectionId");
  // A connectionId in the manifest wins over the X-Connection-Id header.
  if (connection.empty()) connection = req.get_header_value("X-Connection-Id");
  auto volumes = volumes_for(ctx, connection, text("project"));
  if (!volumes) {
    discard();
    return fail(volumes.error());
  }
  // Only parts in the "files" field count. The pointers stay valid while form is alive, which
  // lasts to the end of this function.
  std::vector<const http::SpooledFile*> parts;
  for (const auto& f : form.value().files)
    if (f.field == "files") parts.push_back(&f);
  const auto& entries = manifest.contains("entries") ? manifest["entries"] : http::Json();
  // The counts must match and be nonzero. For example, three files with two entries are refused,
  // and so is an upload with no files.
  if (!entries.is_array() || entries.size() != parts.size() || parts.empty()) {
    discard();
    return fail(bad_request("The manifest must list every uploaded file once."));
  }
  std::vector<filebrowser::IncomingFile> files(parts.size());
  std::vector<bool> seen(parts.size(), false);
  // Together with the equal counts above, the seen flags make every part receive exactly one
  // entry. With two parts, indexes 0,1 pass, while 0,0 fails on the second entry.
  for (const auto& e : entries) {
    // is_number_unsigned rejects negative and fractional indexes.
    if (!e.is_object() || !e.contains("index") || !e["index"].is_number_unsigned() ||
        !e.contains("relativePath") || !e["relativePath"].is_string()) {
      discard();
      return fail(bad_request("Each manifest entry needs a relativePath and an index."));
    }
    auto index = e["index"].get<std::size_t>();
    if (index >= parts.size() || seen[index]) {
      discard();
      return fail(bad_request("The manifest's file indexes do not match the files sent."));
    }
    seen[index] = true;
    std::string rel = e["relativePath"].get<std::string>();
    // Checked now, so a bad name fails the request rather than the task.
    auto normalised = filebrowser::normalise_path(rel);
    // A path that normalises to nothing gets the "no name" error. A path that cannot be normalised
    // reports the error from normalise_path.
    if (!normalised || normalised.value().empty()) {
      discard();
      return fail(normalised ? bad_request("An uploaded file has no name.") : normalised.error());
    }
    std::string mime = parts[index]->content_type;
    // An invalid declared type is stored as application/octet-stream.
    if (!blobs::valid_mime_type(mime)) mime = "application/octet-stream";
    // files is indexed by part, so its order follows the uploaded parts, not the manifest's entry
    // order.
    files[index] = {normalised.value(), parts[index]->path, mime};
  }
  auto root = text("rootId");
  if (auto s = filebrowser::check_root_id(root); !s) {
    discard();
    return fail(s.error());
  }
  // Any value other than "refuse", including a missing one, means Rename.
  auto on_conflict = text("onConflict") == "refuse" ? filebrowser::OnConflict::Refuse
                                                    : filebrowser::OnConflict::Rename;
  // From here the spool directory is handed to start_upload, and this function no longer discards
  // it.
  ctx.file_browser->start_upload(task_id, volumes.value(), root, text("parentPath"),
                                 std::move(files), on_conflict, dir);
  // The response is sent before the files are stored, so the client learns the outcome from
  // upload-status.
  http::write_envelope_ok(res, http::Json{{"taskId", task_id}, {"fileCount", parts.size()}});
}

}  // namespace

void register_file_browser_routes(http::Router& router, AppContext& ctx) {
  const std::string base = kBase;

  router.get(base + "/roots", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto v = volumes_for(ctx, req);
    if (!v) return v.error();
    auto roots = v.value()->roots();
    if (!roots) return roots.error();
    http::Json out = http::Json::array();
    // tableName repeats rootId.
    for (const auto& r : roots.value())
      out.push_back({{"rootId", r.root_id},
                     {"displayName", r.display_name},
                     {"tableName", r.root_id},
                     {"mode", mode_text(r.mode)},
                     {"project", v.value()->project()}});
    return out;
  });

  router.get(base + "/entries", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto v = volumes_for(ctx, req);
    if (!v) return v.error();
    std::optional<filebrowser::Cursor> after;
    // Either parameter alone starts a cursor, and then the type must be exactly "directory" or
    // "file". afterName may be empty.
    if (req.has_query("afterEntryType") || req.has_query("afterName")) {
      std::string type = req.query("afterEntryType");
      if (type != "directory" && type != "file")
        return bad_request("afterEntryType must be directory or file.");
      after = filebrowser::Cursor{type == "directory", req.query("afterName")};
    }
    // For example, pageSize=0, -5 or 20x each give 400. A missing pageSize uses the default.
    std::int64_t size = filebrowser::kDefaultPageSize;
    if (req.has_query("pageSize")) {
      std::string text = req.query("pageSize");
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
      if (ec != std::errc() || p != text.data() + text.size() || size <= 0)
        return bad_request("pageSize must be a positive whole number.");
    }
    auto page = v.value()->list(req.query("rootId"), req.query("parentPath"), after, size);
    if (!page) return page.error();
    http::Json entries = http::Json::array();
    for (const auto& e : page.value().entries) entries.push_back(entry_json(e));
    // On the last page, next is empty, so hasMore is false and nextCursor is null. Otherwise the
    // client sends nextCursor's two fields back as query parameters.
    http::Json next = nullptr;
    if (page.value().next)
      next = {{"afterEntryType", page.value().next->after_directory ? "directory" : "file"},
              {"afterName", page.value().next->after_name}};
    return http::Json{
        {"entries", entries}, {"hasMore", page.value().next.has_value()}, {"nextCursor", next}};
  });

  router.get(base + "/resolve-blob-ref", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto v = volumes_for(ctx, req);
    if (!v) return v.error();
    auto e = v.value()->stat(req.query("rootId"), req.query("path"));
    if (!e) return e.error();
    // A directory and a file without a blob reference both get the "folder" message.
    if (e.value().directory || e.value().blob_ref.empty())
      return bad_request("\"" + e.value().path + "\" is a folder, not a file.");
    return http::Json{{"blobRef", e.value().blob_ref},
                      {"fileName", e.value().name},
                      {"mimeType", e.value().mime_type},
                      {"fileSize", e.value().size}};
  });

  router.post(base + "/mkdir", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto v = volumes_for(ctx, req);
    if (!v) return v.error();
    if (auto s = v.value()->mkdir(param(req, "rootId"), param(req, "path")); !s) return s.error();
    return http::Json{{"path", filebrowser::normalise_path(param(req, "path")).value()}};
  });

  router.put(base + "/rename", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto v = volumes_for(ctx, req);
    if (!v) return v.error();
    auto version = version_param(req);
    if (!version) return version.error();
    if (auto s = v.value()->rename(param(req, "rootId"), param(req, "oldPath"),
                                   param(req, "newPath"), version.value());
        !s)
      return s.error();
    return http::Json{{"renamed", true}};
  });

  // rootId and path come from the query only, while the version may also come from the body.
  router.del(base + "/delete", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto v = volumes_for(ctx, req);
    if (!v) return v.error();
    auto version = version_param(req);
    if (!version) return version.error();
    if (auto s = v.value()->remove(req.query("rootId"), req.query("path"), version.value()); !s)
      return s.error();
    return http::Json{{"deleted", true}};
  });

  router.post(base + "/create-root", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    auto v = volumes_for(ctx, req);
    if (!v) return v.error();
    std::string mode = param(req, "mode");
    // An empty mode is allowed and creates an Append root.
    if (!mode.empty() && mode != "append" && mode != "managed")
      return bad_request("mode must be append or managed.");
    std::string store = param(req, "storeName");
    if (auto s = v.value()->create_root(
            store, mode == "managed" ? filebrowser::Mode::Managed : filebrowser::Mode::Append);
        !s)
      return s.error();
    // The answered id is the store name prefixed with "fs_".
    return http::Json{{"rootId", "fs_" + store}};
  });

  router.get(base + "/upload-status", [&ctx](const http::ApiRequest& req) -> Result<http::Json> {
    std::string id = req.query("taskId");
    auto status = ctx.file_browser->upload_status(id);
    // The workbench recognises "not found" as an upload it can stop waiting for.
    if (!status)
      return not_found(
          "Upload task not found: it has expired or the server has restarted since it began.");
    const auto& s = *status;
    http::Json j{{"taskId", id},
                 {"status", s.status},
                 {"error", s.error.empty() ? http::Json(nullptr) : http::Json(s.error)},
                 {"progress", s.progress},
                 {"processedFiles", s.processed_files},
                 {"totalFiles", s.total_files}};
    // Paths are included only once the task reports "completed".
    if (s.status == "completed") j["paths"] = s.paths;
    return j;
  });

  // A reader route lets the multipart body stream into upload instead of being buffered whole.
  router.reader("POST", base + "/upload",
                [&ctx](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) { upload(ctx, req, res, reader); });
}

}  // namespace dravik
