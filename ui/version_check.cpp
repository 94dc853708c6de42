/*
 * Checks asynchronously whether a newer version is published and asks whether to open the download
 * link. Check starts one request and wires the reply's signals to handlers that enforce the
 * limits. A redirect, a declared Content-Length or a body past the limit calls Fail, and so does
 * the deadline timer. Completion goes to Done. Fail and Done both start by clearing reply_, so
 * whichever runs first ends the check and later calls return at once. The body, the redirect count
 * and the ask flags are per-check state that Check resets.
 */
#include "ui/version_check.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "common/helpers.h"
#include "common/ini_file.h"
#include "common/settings_file.h"

namespace ui {

// The manager and timer are children of this object and are destroyed with it.
TVersionUpdate::TVersionUpdate(QObject* parent)
    : QObject(parent),
      RunningVersion(QString::fromStdString(common::FileVersion())),
      network_(new QNetworkAccessManager(this)),
      deadline_(new QTimer(this)) {
  deadline_->setSingleShot(true);
  connect(deadline_, &QTimer::timeout, this, &TVersionUpdate::Fail);
}

// Disconnects first, so the aborted reply's finished signal cannot reach Done while this object is
// being destroyed.
TVersionUpdate::~TVersionUpdate() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
  }
}

QString TVersionUpdate::QuestionText(const common::TVersionNumber& published) const {
  return QStringLiteral("New version available for ") +
         QString::fromStdString(common::CompanyName()) + QStringLiteral("'s ") +
         QString::fromStdString(common::FileDescription()) + QStringLiteral("\nCurrent version: ") +
         RunningVersion + QStringLiteral("\nNewer version: ") +
         QString::fromStdString(common::FormatVersion(published)) +
         QStringLiteral("\nDo you want to download the update now?");
}

void TVersionUpdate::Check(bool ask, bool tell_when_current) {
  // The abandoned reply is disconnected before abort, so its signals cannot disturb the state of
  // the new check.
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
    reply_ = nullptr;
  }
  ask_ = ask;
  tell_when_current_ = tell_when_current;
  body_.clear();
  redirects_ = 0;
  const QUrl url(URLVersionFile);
  if (!url.isValid() ||
      !common::IsFetchAllowed(url.scheme().toStdString(), url.host().toStdString())) {
    // Emitted from the event loop, so listeners see the failure only after Check has returned, as
    // on the network path.
    QTimer::singleShot(0, this, [this] { emit Finished(std::nullopt, false); });
    return;
  }
  QNetworkRequest request(url);
  // Qt waits for redirectAllowed before following a redirect; the redirected handler below
  // decides.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::UserVerifiedRedirectPolicy);
  request.setMaximumRedirectsAllowed(common::kVersionRedirectLimit);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  reply_ = network_->get(request);
  // One byte past the limit, so an oversized body can be told apart from one exactly at the limit.
  reply_->setReadBufferSize(common::kVersionBodyLimit + 1);
  deadline_->start(TimeoutMs);
  QNetworkReply* reply = reply_;
  // redirects_ is pre-incremented, so the first redirect is checked with a count of 1.
  connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
    const QUrl from = reply->url();
    if (common::IsRedirectAllowed(from.scheme().toStdString(), target.scheme().toStdString(),
                                  target.host().toStdString(), ++redirects_))
      emit reply->redirectAllowed();
    else
      Fail();
  });
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A missing or invalid Content-Length passes; oversize is then caught while reading.
    if (length.isValid() && length.toLongLong() > common::kVersionBodyLimit) Fail();
  });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    // Reads only what is needed to reach limit + 1 bytes; with 10 bytes held it reads at most
    // limit − 9 more.
    body_ += reply->read(common::kVersionBodyLimit + 1 - body_.size());
    if (body_.size() > common::kVersionBodyLimit) Fail();
  });
  connect(reply, &QNetworkReply::finished, this, &TVersionUpdate::Done);
}

// deleteLater rather than delete, since Fail can run inside one of the reply's own signal
// handlers.
void TVersionUpdate::Fail() {
  if (!reply_) return;
  deadline_->stop();
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  reply->disconnect(this);
  reply->abort();
  reply->deleteLater();
  emit Finished(std::nullopt, false);
}

void TVersionUpdate::Done() {
  if (!reply_) return;
  deadline_->stop();
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  reply->disconnect(this);
  reply->deleteLater();
  // The reply is still readable here: deleteLater only takes effect once control returns to the
  // event loop.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || status != 200) {
    emit Finished(std::nullopt, false);
    return;
  }
  // Picks up bytes still buffered when finished fires, within the same cap.
  body_ += reply->read(common::kVersionBodyLimit + 1 - body_.size());
  const std::optional<common::TVersionNumber> published =
      body_.size() <= common::kVersionBodyLimit
          ? common::ParseVersionFile(std::string_view(body_.constData(), body_.size()))
          : std::nullopt;
  const bool newer =
      published &&
      common::IsNewerVersion(*published, common::ParseVersionLenient(RunningVersion.toStdString()));
  // Emitted before the modal box, so listeners have the result while exec() blocks.
  emit Finished(published, newer);
  if (newer && ask_) {
    emit Asking();
    QMessageBox box(QMessageBox::Information, QString::fromStdString(common::FileDescription()),
                    QuestionText(*published), QMessageBox::Yes | QMessageBox::No, Handle);
    box.setObjectName(QStringLiteral("VersionQuestion"));
    if (box.exec() == QMessageBox::Yes) {
      const QUrl download(URLDownload);
      // The download link opens only when its scheme passes IsOpenableLink.
      if (common::IsOpenableLink(download.scheme().toStdString()))
        QDesktopServices::openUrl(download);
    }
  } else if (!newer && tell_when_current_) {
    QMessageBox::information(Handle, QString::fromStdString(common::FileDescription()),
                             QStringLiteral("No update available."));
  }
}

bool ReadCheckForUpdates(const std::string& settings_file) {
  // Defaults to on when the key or file is missing.
  return common::IniFile(settings_file).ReadBool("Settings", "CheckForUpdates", true);
}

void WriteCheckForUpdates(const std::string& settings_file, bool on) {
  common::CreateUnicodeTextFile(settings_file);
  common::IniFile ini(settings_file);
  ini.WriteBool("Settings", "CheckForUpdates", on);
  ini.UpdateFile();
}

}  // namespace ui
