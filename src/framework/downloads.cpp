// Downloads the page starts (an exported transcript): saved into the user's download folder under
// the suggested name, made safe again here, beside any file of the same name instead of over it.
// The page that started one hears how it ended, saved or not, exactly once.
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/log.h"
#include "framework/download_name.h"
#include "framework/download_texts.h"
#include "framework/impl.h"

namespace parlune::fw {

namespace {

// Kept on the download while it runs: who to tell, and whether they have been told.
struct DownloadReport {
  Application::Impl* impl = nullptr;
  std::string label;
  std::string url;
  std::filesystem::path target;
  bool told = false;
};

DownloadReport* report_of(WebKitDownload* download) {
  return static_cast<DownloadReport*>(g_object_get_data(G_OBJECT(download), "parlune-report"));
}

void tell(DownloadReport* report, Json outcome) {
  if (!report || report->told) return;
  report->told = true;
  outcome["url"] = report->url;
  // the page may have been closed meanwhile; then nobody listens
  if (report->impl->find(report->label)) report->impl->emit(report->label, std::string(kDownloadEvent), outcome);
}

void refuse(WebKitDownload* download, const std::string& why) {
  tell(report_of(download), Json{{"error", why}});
  webkit_download_cancel(download);
}

bool taken(const std::filesystem::path& path) {
  std::error_code ec;
  // a dangling link still holds the name, and a name that cannot be checked is not used
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::filesystem::path folder = user_download_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    logf("download refused: the download folder cannot be made ({})", ec.message());
    refuse(download, fmt::format(fmt::runtime(kDownloadFolderNotMade), folder.string()));
    return TRUE;
  }
  auto target = free_download_path(folder, suggested ? suggested : "", taken);
  if (!target) {
    logf("download refused: no free name for it in the download folder");
    refuse(download, fmt::format(fmt::runtime(kDownloadNoFreeName), folder.string()));
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(target->c_str(), nullptr, nullptr);
  if (!uri) {
    logf("download refused: no address for its file");
    refuse(download, fmt::format(fmt::runtime(kDownloadNotSaved), "its file has no address"));
    return TRUE;
  }
  if (auto* report = report_of(download)) report->target = *target;
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  const char* why = error && error->message ? error->message : "unknown error";
  logf("download failed: {}", why);
  tell(report_of(download), Json{{"error", fmt::format(fmt::runtime(kDownloadNotSaved), why)}});
}

// Also after a failure, which has told the page already.
void on_finished(WebKitDownload* download, gpointer) {
  DownloadReport* report = report_of(download);
  if (!report) return;
  tell(report, Json{{"file", report->target.filename().string()}, {"folder", report->target.parent_path().string()}});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* d = static_cast<Application::Impl*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // only files our own pages made; nothing is fetched from elsewhere into the user's folder
  if (!view || !d->find(view) || !d->is_own_download(uri)) {
    logf("download refused: not one of the program's own pages");
    webkit_download_cancel(download);
    return;
  }
  auto* report = new DownloadReport{d, d->find(view)->label, uri};
  g_object_set_data_full(G_OBJECT(download), "parlune-report", report,
                         +[](gpointer data) { delete static_cast<DownloadReport*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
}

}  // namespace

bool Application::Impl::is_own_download(const char* uri) const {
  if (!uri) return false;
  std::string_view u(uri);
  std::string blob = "blob:" + origin + "/";
  return u.substr(0, blob.size()) == blob;
}

void Application::Impl::handle_downloads() {
  g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), this);
}

}  // namespace parlune::fw
