// The start-up question whether a newer version exists. The version file is fetched without
// blocking the window: the answer arrives later and only a newer version brings up a question.
// Safety: https only (plain http to loopback addresses, for tests), at most 1 KiB of body, at
// most 3 redirects and never from https to http, 10 s for the whole transfer, and the body must
// be a version number, which is what the question shows.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

#include "common/version_check.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace ui {

class TVersionUpdate : public QObject {
  Q_OBJECT

 public:
  explicit TVersionUpdate(QObject* parent = nullptr);
  ~TVersionUpdate() override;

  QString URLVersionFile;
  QString URLDownload;
  // The running version ("major.minor.release.build"); the build's own by default.
  QString RunningVersion;
  // The whole transfer, connection included, must end within this.
  int TimeoutMs = common::kVersionTimeoutMs;
  // The window the question belongs to (may be null).
  QWidget* Handle = nullptr;

  // Starts one check; a check already running is abandoned. When the answer is "newer" and
  // `ask` holds, the question appears; with `tell_when_current` "No update available." appears
  // otherwise. Failures are silent.
  void Check(bool ask = true, bool tell_when_current = false);
  bool Running() const { return reply_ != nullptr; }

  // "New version available for ..." with both numbers.
  QString QuestionText(const common::TVersionNumber& published) const;

 signals:
  // The check ended: the published version when one was read, and whether it is newer.
  void Finished(std::optional<common::TVersionNumber> published, bool newer);
  // The question is about to be shown (tests close it).
  void Asking();

 private:
  void Fail();
  void Done();
  QNetworkAccessManager* network_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  QTimer* deadline_ = nullptr;
  QByteArray body_;
  int redirects_ = 0;
  bool ask_ = true;
  bool tell_when_current_ = false;
};

// Settings-file flag "CheckForUpdates" in section "Settings" (on when missing).
bool ReadCheckForUpdates(const std::string& settings_file);
void WriteCheckForUpdates(const std::string& settings_file, bool on);

}  // namespace ui
