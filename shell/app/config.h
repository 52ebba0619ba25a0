// The shell's static configuration, compiled in: nothing here is read from disk at run time.
#pragma once

namespace korvane::shell::config {

inline constexpr const char* kProductName = "Korvane";
inline constexpr const char* kVersion = "1.2.2";
inline constexpr const char* kIdentifier = "com.korvane.desktop.vantle.win";
inline constexpr const char* kPackageName = "korvane-desktop-win";
inline constexpr const char* kDescription = "Korvane Desktop - SQL IDE for Korvane (Windows)";
inline constexpr const char* kCompany = "korvane";

// The pages are served from the application's own origin, korvane://app, which the backend
// allows as a browser origin.
inline constexpr const char* kScheme = "korvane";
inline constexpr const char* kHost = "app";
inline constexpr const char* kMainPage = "index.html";
inline constexpr const char* kSplashPage = "splash.html";
inline constexpr int kDevServerPort = 5199;

struct WindowConfig {
  const char* label;
  const char* page;
  const char* title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool centred;
  bool visible;
  bool resizable;
  bool decorated;
  bool always_on_top;
};

inline constexpr WindowConfig kMainWindow{"main", kMainPage, "Korvane", 1400, 900,  1000,
                                          700,    true,      false,     true, true, false};
inline constexpr WindowConfig kSplashWindow{"splash", kSplashPage, "Korvane", 420,   390,   420,
                                            390,      true,        true,      false, false, true};

// The updater: one https feed and the minisign public key that signs every package, as the
// Base64 text of the two-line public-key file. Release builds use exactly these.
inline constexpr const char* kUpdateEndpoint =
    "https://updates.korvane.com/dravik-studio/latest.json";
inline constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkRGRTc1NTQ5RDRDMjUwMApSV1FBSlV5ZFZIWCt2V2"
    "hMVld2YXJuS0VlcGxCL3FHSFBWR2ZucGd4b2ZoSUR5c1ZWNHVabnB6Nwo=";
// The Windows installer runs with a progress display and asks nothing.
inline constexpr const char* kUpdateWindowsInstallMode = "passive";

// What the main window's page may ask of the shell. The splash page is granted nothing.
struct Permissions {
  bool open_links;
  bool process_restart;
  bool process_exit;
  bool updater;  // check, download, install, download-and-install
};
inline constexpr Permissions kMainPermissions{true, true, false, true};

}  // namespace korvane::shell::config
