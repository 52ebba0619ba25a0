/*
 * Serves the import wizard. It covers streamed uploads stored through ImportService's upload
 * writers, previews of a stored upload, a table existence check, DDL proposals from sample rows,
 * and import task creation, listing, deletion, logs and downloads. Both upload routes share
 * receive_files, which opens a writer per matching part and commits them only after the whole body
 * has arrived. Raw and reader routes write their own envelopes through fail, while the other
 * routes return Results to the router. The DDL route uses one SettingsStore created at
 * registration and shared by every request.
 */
#include <fstream>
#include <memory>

#include "ai/ai_settings.h"
#include "blobs/object_store.h"
#include "controllers/controllers.h"
#include "import/ddl_assistant.h"
#include "import/import_service.h"
#include "import/table_shape.h"
#include "warehouse/names.h"

namespace dravik {

namespace {

using Json = nlohmann::json;

// Raw and reader handlers cannot return a Result, so their errors are written into the response
// here.
void fail(httplib::Response& res, const Error& e) {
  http::write_envelope_error(res, e.status, e.message);
}

// Receives a multipart upload straight to disk, one stored upload per part named `part_name`.
// Other parts are ignored; a broken transfer stores nothing.
Result<std::vector<imports::UploadInfo>> receive_files(imports::ImportService& service,
                                                       const httplib::Request& req,
                                                       const httplib::ContentReader& reader,
                                                       const std::string& part_name) {
  if (!req.is_multipart_form_data())
    return bad_request("Send the file as a multipart form (part \"" + part_name + "\").");
  // Each writer stays here until the read finishes. commit runs only after every part has arrived.
  std::vector<std::unique_ptr<imports::UploadWriter>> writers;
  imports::UploadWriter* current = nullptr;
  // A status of 0 means no callback failed. A nonzero status set by a callback takes precedence
  // over the generic interruption message.
  Error failure{0, ""};
  bool ok = reader(
      [&](const httplib::MultipartFormData& part) {
        // This is reset at every part header, so the content callback skips the data of parts that
        // are not stored.
        current = nullptr;
        // Returning true keeps the reader going, so other parts are consumed but not stored.
        if (part.name != part_name) return true;
        auto w = service.uploads().begin(part.filename, part.content_type);
        if (!w) {
          failure = w.error();
          return false;
        }
        writers.push_back(std::move(w.value()));
        current = writers.back().get();
        return true;
      },
      [&](const char* data, std::size_t len) {
        if (!current) return true;
        if (!current->write(data, len)) {
          failure = internal_error("The upload could not be written to disk (is the disk full?).");
          return false;
        }
        return true;
      });
  // A callback failure also makes reader return false. It is checked first so its specific message
  // wins.
  if (failure.status) return failure;
  if (!ok) return bad_request("The upload was interrupted or is too large.");
  // A form that sent only other parts, for example only "note", ends here with 400.
  if (writers.empty()) return bad_request("The form has no part \"" + part_name + "\".");
  std::vector<imports::UploadInfo> out;
  for (auto& w : writers) {
    auto info = w->commit();
    if (!info) return info.error();
    out.push_back(info.value());
  }
  // The sweep runs only after a successful receipt.
  service.sweep_uploads();
  return out;
}

}  // namespace

void register_import_routes(http::Router& router, AppContext& ctx) {
  router.reader("POST", "/api/v1/import/upload",
                [&ctx](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                  auto files = receive_files(*ctx.imports, req, reader, "file");
                  if (!files) return fail(res, files.error());
                  // front() is non-empty because receive_files refuses an empty result. Further
                  // "file" parts are committed but not reported.
                  const auto& f = files.value().front();
                  http::write_envelope_ok(res, {{"fileId", f.id},
                                                {"fileName", f.file_name},
                                                {"fileSize", f.size},
                                                {"mimeType", f.mime_type}});
                });

  // Accepts several files under the part "files" and reports them in upload order.
  router.reader("POST", "/api/v1/import/upload-blob",
                [&ctx](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader) {
                  auto files = receive_files(*ctx.imports, req, reader, "files");
                  if (!files) return fail(res, files.error());
                  Json ids = Json::array();
                  for (const auto& f : files.value())
                    ids.push_back({{"fileId", f.id},
                                   {"fileName", f.file_name},
                                   {"size", f.size},
                                   {"mimeType", f.mime_type}});
                  http::write_envelope_ok(res, {{"fileIds", std::move(ids)}});
                });

  router.get(R"(/api/v1/import/preview/([^/]+))",
             [&ctx](const http::ApiRequest& req) -> Result<Json> {
               return ctx.imports->preview(req.path_param(1));
             });

  router.get("/api/v1/import/check-table-exists",
             [&ctx](const http::ApiRequest& req) -> Result<Json> {
               // projectName falls back to the connection's project, and the table name is trimmed
               // before validation. The table is looked up in the "default" schema. A missing
               // table answers false, a missing project answers 404, and other errors pass
               // through.
               auto conn = request_connection(ctx, req);
               if (!conn) return conn.error();
               std::string project = req.query("projectName");
               if (project.empty()) project = conn.value().record.project;
               std::string table = warehouse::trim(req.query("tableName"));
               if (auto s = warehouse::check_project_name(project); !s) return s.error();
               if (auto s = warehouse::check_table_name(table); !s) return s.error();
               if (!conn.value().engine->has_project(project))
                 return not_found("Project " + project + " does not exist.");
               auto t = conn.value().engine->describe_table(project, "default", table);
               if (t) return Json(true);
               if (t.error().status == 404) return Json(false);
               return t.error();
             });

  // Asks the configured model when there is one; the offline inference answers otherwise, and
  // `note` says why (the wizard shows it).
  auto ai_settings = std::make_shared<ai::SettingsStore>(*ctx.db, *ctx.secrets);
  router.raw(
      "POST", "/api/v1/import/generate-ddl",
      [ai_settings](const httplib::Request& req, httplib::Response& res) {
        // Invalid JSON becomes a discarded value rather than throwing, and it fails the is_object
        // check.
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object())
          return http::write_envelope_error(res, 400, "The request must be a JSON object.");
        auto rows = body.find("sampleData");
        // At least one row, the header, is required.
        if (rows == body.end() || !rows->is_array() || rows->empty())
          return http::write_envelope_error(res, 400,
                                            "sampleData must hold the header row and sample rows.");
        std::vector<imports::Row> sample;
        for (const auto& r : *rows) {
          if (!r.is_array())
            return http::write_envelope_error(res, 400,
                                              "Every row of sampleData must be a list of cells.");
          imports::Row row;
          // Nulls stay empty, and strings are kept as they are. Any other value becomes its JSON
          // text, so 42 becomes "42" and true becomes "true".
          for (const auto& c : r) {
            if (c.is_null())
              row.emplace_back(std::nullopt);
            else if (c.is_string())
              row.emplace_back(c.get<std::string>());
            else
              row.emplace_back(c.dump());
          }
          sample.push_back(std::move(row));
          // The loop stops right after the 1001st row is pushed, so at most 1001 rows, a header
          // and 1000 samples, are kept. Later rows are not even checked.
          if (sample.size() > 1000) break;
        }
        const std::string table = body.contains("targetTable") && body["targetTable"].is_string()
                                      ? body["targetTable"].get<std::string>()
                                      : std::string();
        const std::string file_name = body.contains("fileName") && body["fileName"].is_string()
                                          ? body["fileName"].get<std::string>()
                                          : std::string();
        auto proposal =
            imports::propose_ddl(*ai_settings, req.local_port, table, file_name, sample);
        if (!proposal)
          return http::write_envelope_error(res, proposal.error().status, proposal.error().message);
        // This is written with write_json rather than an envelope helper so that source, note and
        // reason travel alongside data. message and note carry the same text.
        http::write_json(res, 200,
                         Json{{"success", true},
                              {"data", proposal.value().ddl},
                              {"message", proposal.value().note},
                              {"source", proposal.value().source},
                              {"note", proposal.value().note},
                              {"reason", proposal.value().reason}});
      });

  // The raw JSON body is handed to create_task, which does its own validation.
  router.post("/api/v1/import/tasks", [&ctx](const http::ApiRequest& req) -> Result<Json> {
    return ctx.imports->create_task(req.body);
  });
  router.get("/api/v1/import/tasks",
             [&ctx](const http::ApiRequest&) -> Result<Json> { return ctx.imports->list_tasks(); });
  router.del(R"(/api/v1/import/tasks/([^/]+))",
             [&ctx](const http::ApiRequest& req) -> Result<Json> {
               auto s = ctx.imports->delete_task(req.path_param(1));
               if (!s) return s.error();
               return Json(true);
             });
  router.get(R"(/api/v1/import/tasks/([^/]+)/log)",
             [&ctx](const http::ApiRequest& req) -> Result<Json> {
               auto log = ctx.imports->task_log(req.path_param(1));
               if (!log) return log.error();
               return Json(log.value());
             });
  router.raw("GET", R"(/api/v1/import/tasks/([^/]+)/download)",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               // A raw handler has no ApiRequest, so the id comes straight from the regex match.
               auto file = ctx.imports->task_file(req.matches[1].str());
               if (!file) return fail(res, file.error());
               // The stream is shared with the provider lambda, which runs after this handler has
               // returned.
               auto in = std::make_shared<std::ifstream>(file.value().file, std::ios::binary);
               if (!*in) return fail(res, not_found("The task's file is gone."));
               // nosniff keeps browsers from overriding the declared type below.
               res.set_header("Content-Disposition",
                              blobs::content_disposition("attachment", file.value().file_name));
               res.set_header("X-Content-Type-Options", "nosniff");
               std::string mime = file.value().mime_type;
               if (!blobs::valid_mime_type(mime)) mime = "application/octet-stream";
               // The length is declared up front from the task's recorded size, and the library
               // then asks for the body piece by piece at increasing offsets.
               res.set_content_provider(
                   static_cast<std::size_t>(file.value().size), mime,
                   [in](std::size_t offset, std::size_t len, httplib::DataSink& sink) {
                     char buf[64 * 1024];
                     // clear() resets the end-of-file and failure flags left by an earlier read,
                     // which would otherwise make seekg fail.
                     in->clear();
                     in->seekg(static_cast<std::streamoff>(offset));
                     // At most 64 KiB are read per call. For a request of 200000 bytes at offset
                     // 0, this writes 65536 bytes, and the next call comes at offset 65536.
                     in->read(buf, static_cast<std::streamsize>(std::min(len, sizeof buf)));
                     auto got = static_cast<std::size_t>(in->gcount());
                     // A file shorter than its declared size yields zero bytes here, and returning
                     // false ends the response.
                     if (got == 0) return false;
                     return sink.write(buf, got);
                   });
             });
}

}  // namespace dravik
