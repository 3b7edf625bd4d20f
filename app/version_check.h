// The start-up check for a newer release on the maker's web server. The
// reply is the version file; two items are cut from it by markers. Every
// failure is silent.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace version_check {

inline constexpr int kTimeoutMs = 5000;
inline constexpr char kDefaultMakerServer[] = "https://www.kestrune.com";
inline constexpr char kVersionFilePath[] = "/products/brindlecot/files/brc-version.js";
inline constexpr char kProductPagePath[] = "/products/brindlecot/";

// The text between the first "ite('v" and the next "');"; none when a marker is missing.
std::optional<QString> versionText(const QString &reply);
// The text between the first ite(" and the next ");  (empty when a marker is missing).
QString releaseNotes(const QString &reply);
// A version text's leading decimal number times ten, computed on the digits
// (so "1.1" is exactly 11); 0 when the text starts with no number.
double timesTen(const QString &version);
// The running version as appVersion holds it: times ten, cut toward zero.
qint64 appVersionOf(const QString &version);
// The notice for a reply, or empty when it offers nothing newer.
QString offerText(const QString &reply, qint64 appVersion);

// POST without content; the body of whatever the server answered, or none
// when nothing came back in time (or the connection failed).
std::optional<QByteArray> fetch(const QUrl &url, int timeoutMs = kTimeoutMs);

// Where the check asks the user and opens the page. Tests replace them;
// nullptr restores the defaults (the notice dialog, the default browser).
void setAsk(std::function<bool(const QString &message)> ask);
void setOpenUrl(std::function<void(const QUrl &url)> open);

} // namespace version_check
