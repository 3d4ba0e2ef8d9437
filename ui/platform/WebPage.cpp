#include "ui/platform/WebPage.h"

#include <QDesktopServices>
#include <QUrl>

#include "storage/Profile.h"

namespace {
const char* const DEFAULT_WEB_PAGE = "https://www.example.com/quillmere/";
}

std::string WebPageAddress() {
  std::string address;
  CProfile().GetOrCreateString("Settings", "Web Page", DEFAULT_WEB_PAGE, address);
  return address;
}

void OpenWebPage() {
  // The address comes from the settings file; anything but a web address
  // (a local file, another program's scheme) is not for this button to open.
  const QUrl url(QString::fromStdString(WebPageAddress()), QUrl::StrictMode);
  if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) return;
  QDesktopServices::openUrl(url);
}
