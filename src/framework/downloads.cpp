// Downloads the page starts (an exported transcript): saved into the user's download folder under
// the suggested name, made safe again here, beside any file of the same name instead of over it.
#include <system_error>

#include "common/log.h"
#include "framework/download_name.h"
#include "framework/impl.h"

namespace parlune::fw {

namespace {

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
    webkit_download_cancel(download);
    return TRUE;
  }
  auto target = free_download_path(folder, suggested ? suggested : "", taken);
  if (!target) {
    logf("download refused: no free name for it in the download folder");
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(target->c_str(), nullptr, nullptr);
  if (!uri) {
    logf("download refused: no address for its file");
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer) {
  logf("download failed: {}", error ? error->message : "unknown error");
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
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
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
