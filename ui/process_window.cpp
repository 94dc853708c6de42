/*
 * Shows a batch's progress in a non-modal dialog that implements TBatchObserver for the driver.
 * RowsReset reloads a table model's copy of the rows, RowChanged updates one row, ViewChanged
 * copies the counters, status, button caption, ring, gears, busy cursor and visibility, and
 * ShowError opens a message box. Both the button and Escape go through the driver's
 * CancelDoneClick. RenderBatchWindowScreenshots runs a scripted batch with a fake worker and a
 * hand-moved clock, and saves PNG grabs of the running and finished window and of the overwrite
 * question.
 */
#include "ui/process_window.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "ui/overwrite_window.h"
#include "ui/progress_indicators.h"
#include "ui/window_font.h"

namespace ui {

namespace {

// Starting widths in pixels, in the model's column order. The first one also sets the File Name
// column's lower bound in eventFilter.
constexpr std::array<int, TProgressListModel::colCount> kColumnWidths = {410, 160, 80, 150};

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The row's message once the core reports one (a failed row's reason or a warning).
QString SummaryText(const core::TBatchCounts& counts) {
  // Counts of 10 Ok, 1 Errors and 1 Kept give "10 OK, 1 failed, 1 kept". Metadata errors count as
  // failed, and zero counts other than OK are left out.
  QStringList parts;
  parts << QStringLiteral("%1 OK").arg(counts.Ok);
  const int failed = counts.Errors + counts.EXIFErrors;
  if (failed > 0) parts << QStringLiteral("%1 failed").arg(failed);
  if (counts.Kept > 0) parts << QStringLiteral("%1 kept").arg(counts.Kept);
  const int stopped = counts.Canceled + counts.Waiting;
  if (stopped > 0) parts << QStringLiteral("%1 not done").arg(stopped);
  return parts.join(QStringLiteral(", "));
}

template <class Row>
QString MessageOf(const Row& row) {
  // This is chosen at compile time: a row type with a Message member yields its text, and any
  // other type yields an empty string, which data() turns into no tool tip.
  if constexpr (requires { row.Message; }) {
    return Q(row.Message);
  } else {
    (void)row;
    return {};
  }
}

}  // namespace

void TProgressListModel::Reset(const std::vector<core::TBatchRow>& rows) {
  // Wrapping the copy in begin/endResetModel makes attached views drop their selection and read
  // every row again.
  beginResetModel();
  rows_ = rows;
  endResetModel();
}

void TProgressListModel::SetRow(int row, const core::TBatchRow& value) {
  // Indices out of range are ignored. The change signal spans all four columns of the row.
  if (row < 0 || row >= rowCount()) return;
  rows_[static_cast<size_t>(row)] = value;
  Q_EMIT dataChanged(index(row, 0), index(row, colCount - 1));
}

int TProgressListModel::rowCount(const QModelIndex& parent) const {
  // The model is a flat table: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TProgressListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : colCount;
}

QVariant TProgressListModel::data(const QModelIndex& index, int role) const {
  // Invalid indices and rows beyond the copy give an empty variant.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const core::TBatchRow& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case colFileName:
          return Q(row.FileName);
        case colStatus:
          return Q(row.Status);
        case colSize:
          return Q(row.Size);
        case colChange:
          return Q(row.Change);
        default:
          return {};
      }
    case Qt::ToolTipRole: {
      const QString tip = TFormProcess::RowToolTip(row);
      return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
      if (index.column() != colStatus) return {};
      // Only the Status column is coloured, and states other than these three keep the view's
      // default colour.
      if (row.State == core::rsError) return QColor(176, 0, 32);
      // The picture was written; only its metadata is missing.
      if (row.State == core::rsEXIFError) return QColor(168, 84, 0);
      if (row.State == core::rsOk) return QColor(0, 110, 40);
      return {};
    case Qt::TextAlignmentRole:
      // Sizes are right-aligned so their digits line up.
      if (index.column() == colSize)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
      return {};
  }
}

QVariant TProgressListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only the horizontal captions exist, because the vertical header is hidden.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case colFileName:
      return QStringLiteral("File Name");
    case colStatus:
      return QStringLiteral("Status");
    case colSize:
      return QStringLiteral("Size");
    case colChange:
      return QStringLiteral("Change");
    default:
      return {};
  }
}

TFormProcess::TFormProcess(core::TBatchDriver& driver, QWidget* parent)
    : QDialog(parent), driver_(driver) {
  setObjectName(QStringLiteral("FormProcess"));
  setWindowTitle(QStringLiteral("Image Processing Progress Information"));
  // A non-modal dialog leaves the parent window usable while the batch runs.
  setModal(false);
  setSizeGripEnabled(true);
  setFont(WindowFont());

  auto* root = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral(" Progress Information: "), this);
  root->addWidget(group, 1);
  auto* grid = new QGridLayout(group);

  // The four counters, caption and value side by side.
  auto* counters = new QGridLayout;
  counters->setHorizontalSpacing(12);
  counters->setVerticalSpacing(8);
  // Each value label starts at "0", takes the given object name, allows text selection, and is
  // returned to be kept in its public member.
  const auto add_pair = [&](int row, const QString& caption, const char* name) {
    counters->addWidget(new QLabel(caption, group), row, 0);
    auto* value = new QLabel(QStringLiteral("0"), group);
    value->setObjectName(QLatin1String(name));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    counters->addWidget(value, row, 1);
    return value;
  };
  LabelPictureCount = add_pair(0, QStringLiteral("Total number of pictures:"), "LabelPictureCount");
  LabelPicturesRemaining =
      add_pair(1, QStringLiteral("Pictures ramaining to process:"), "LabelPicturesRemaining");
  LabelRemainingTime =
      add_pair(2, QStringLiteral("Estimated ramaining time:"), "LabelRemainingTime");
  LabelStorageSpaceChange =
      add_pair(3, QStringLiteral("Storage space change:"), "LabelStorageSpaceChange");
  // Stretching the empty column 2 and row 4 keeps the caption and value pairs packed at the top
  // left.
  counters->setColumnStretch(2, 1);
  counters->setRowStretch(4, 1);
  grid->addLayout(counters, 0, 0);

  // Top right: the ring with the gears centred over it, the status under them.
  auto* panel = new QVBoxLayout;
  panel->setSpacing(6);
  CircularProgress = new TCircularProgress(group);
  CircularProgress->setObjectName(QStringLiteral("CircularProgress"));
  // The gears are a child of the ring, so this move centres them within the ring, using both
  // widgets' sizes at construction.
  ActivityIndicator = new TGearIndicator(CircularProgress);
  ActivityIndicator->setObjectName(QStringLiteral("ActivityIndicator"));
  ActivityIndicator->move((CircularProgress->width() - ActivityIndicator->width()) / 2,
                          (CircularProgress->height() - ActivityIndicator->height()) / 2);
  ActivityIndicator->hide();
  panel->addWidget(CircularProgress, 0, Qt::AlignHCenter);
  LabelStatus = new QLabel(QStringLiteral("Processing images..."), group);
  LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
  LabelStatus->setAlignment(Qt::AlignCenter);
  LabelStatus->setMinimumWidth(180);
  panel->addWidget(LabelStatus);
  LabelSummary = new QLabel(group);
  LabelSummary->setObjectName(QStringLiteral("LabelSummary"));
  LabelSummary->setAlignment(Qt::AlignCenter);
  QFont summary_font = LabelSummary->font();
  summary_font.setBold(false);
  LabelSummary->setFont(summary_font);
  panel->addWidget(LabelSummary);
  grid->addLayout(panel, 0, 1, Qt::AlignTop | Qt::AlignRight);

  model_ = new TProgressListModel(this);
  ListViewProgress = new QTableView(group);
  ListViewProgress->setObjectName(QStringLiteral("ListViewProgress"));
  ListViewProgress->setModel(model_);
  QFont list_font = ListViewProgress->font();
  list_font.setBold(false);
  ListViewProgress->setFont(list_font);
  ListViewProgress->horizontalHeader()->setFont(list_font);
  ListViewProgress->setShowGrid(true);
  ListViewProgress->setWordWrap(false);
  ListViewProgress->setTextElideMode(Qt::ElideMiddle);  // a path's file name stays visible
  ListViewProgress->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewProgress->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewProgress->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewProgress->verticalHeader()->hide();
  // Fixed row heights keep long lists fast.
  ListViewProgress->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Rows are the list font's height plus 6 pixels.
  ListViewProgress->verticalHeader()->setDefaultSectionSize(QFontMetrics(list_font).height() + 6);
  ListViewProgress->horizontalHeader()->setHighlightSections(false);
  ListViewProgress->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // These widths are the starting ones; eventFilter then resets File Name's width on every
  // viewport resize.
  for (int c = 0; c < TProgressListModel::colCount; ++c)
    ListViewProgress->setColumnWidth(c, kColumnWidths[static_cast<size_t>(c)]);
  // "File Name" takes what the other columns leave, so no horizontal scroll bar appears.
  ListViewProgress->viewport()->installEventFilter(this);
  grid->addWidget(ListViewProgress, 1, 0, 1, 2);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(0, 1);

  auto* bottom = new QHBoxLayout;
  ButtonCancelDone = new QPushButton(QStringLiteral("Cancel"), this);
  ButtonCancelDone->setObjectName(QStringLiteral("ButtonCancelDone"));
  // Enter must not stop a long batch by accident; a click or Space does.
  ButtonCancelDone->setAutoDefault(false);
  ButtonCancelDone->setMinimumWidth(90);
  bottom->addStretch(1);
  bottom->addWidget(ButtonCancelDone);
  bottom->addStretch(1);
  root->addLayout(bottom);
  connect(ButtonCancelDone, &QPushButton::clicked, this, [this] { ButtonCancelDoneClick(); });

  resize(836, 568);
}

TFormProcess::~TFormProcess() {
  // SetBusyCursor(false) restores the cursor only if this window pushed one, which keeps the
  // application's override stack balanced.
  SetBusyCursor(false);
  // Detaching only when the driver still points here means the driver no longer calls a destroyed
  // window, and a later observer is left alone.
  if (driver_.Observer == this) driver_.Observer = nullptr;
}

QString TFormProcess::RowToolTip(const core::TBatchRow& row) {
  return MessageOf(row);
}

void TFormProcess::RowsReset(const core::TBatchView& view) {
  model_->Reset(view.Rows);
  // A new list starts at its first row.
  if (!view.Rows.empty()) ListViewProgress->scrollToTop();
}

void TFormProcess::RowChanged(const core::TBatchView& view, int32_t row) {
  // Row numbers outside the view are ignored. When the row count differs from the model's copy,
  // the whole list is reloaded instead of one row, and either way the list scrolls to show the
  // row.
  if (row < 0 || static_cast<size_t>(row) >= view.Rows.size()) return;
  if (static_cast<size_t>(model_->rowCount()) != view.Rows.size()) {
    model_->Reset(view.Rows);
  } else {
    model_->SetRow(row, view.Rows[static_cast<size_t>(row)]);
  }
  ListViewProgress->scrollTo(model_->index(row, 0));
}

void TFormProcess::ViewChanged(const core::TBatchView& view) {
  LabelPictureCount->setText(Q(view.PictureCount));
  LabelPicturesRemaining->setText(Q(view.PicturesRemaining));
  LabelRemainingTime->setText(Q(view.RemainingTime));
  LabelStorageSpaceChange->setText(Q(view.StorageSpaceChange));
  LabelStatus->setText(Q(view.Status));
  ButtonCancelDone->setText(Q(view.ButtonCaption));
  CircularProgress->SetMaximum(view.ProgressMax);
  CircularProgress->SetValue(view.ProgressValue);

  // The gears are shown before they start and stopped before they hide, so they only turn while
  // visible.
  if (view.ActivityRunning) {
    ActivityIndicator->show();
    ActivityIndicator->Start();
  } else {
    ActivityIndicator->Stop();
    ActivityIndicator->hide();
  }
  // The percentage moves out of the gears' way while they turn.
  CircularProgress->SetTextBelowCentre(view.ActivityRunning);
  SetBusyCursor(view.BusyCursor);

  // Once nothing runs any more, what became of the rows (counted once, not per result).
  if (view.ButtonCaption != "Cancel" && !view.Rows.empty()) {
    const core::TBatchCounts counts = driver_.Counts();
    LabelSummary->setText(SummaryText(counts));
  } else {
    LabelSummary->clear();
  }

  // Visibility follows the view; raise brings the window to the front when it appears.
  if (view.WindowVisible && !isVisible()) {
    show();
    raise();
  } else if (!view.WindowVisible && isVisible()) {
    hide();
  }
}

bool TFormProcess::eventFilter(QObject* watched, QEvent* event) {
  // File Name gets the viewport width minus the other three columns, but never less than 205
  // pixels. With a width of 800 and 160 + 80 + 150 = 390 for the others, it gets 410; with a width
  // of 500 it stays at 205, and a scroll bar appears.
  if (watched == ListViewProgress->viewport() && event->type() == QEvent::Resize) {
    int others = 0;
    for (int c = 1; c < TProgressListModel::colCount; ++c)
      others += ListViewProgress->columnWidth(c);
    const int room = ListViewProgress->viewport()->width() - others;
    ListViewProgress->setColumnWidth(TProgressListModel::colFileName,
                                     std::max(kColumnWidths[0] / 2, room));
  }
  // The event is always passed on, because the filter only reacts to it.
  return QDialog::eventFilter(watched, event);
}

void TFormProcess::ShowError(const std::string& text) {
  QString message = Q(text);
  // Line breaks written as \r\n become single \n before display.
  message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Hidden, this window would be a poor owner, so the parent takes its place.
  QWidget* owner = isVisible() ? this : parentWidget();
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), message, QMessageBox::Ok, owner);
  box.exec();
}

void TFormProcess::SetBusyCursor(bool busy) {
  // busy_cursor_ records whether one override is pushed. A call with the same value does nothing,
  // so each setOverrideCursor is matched by exactly one restore.
  if (busy == busy_cursor_) return;
  busy_cursor_ = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::BusyCursor);
  else
    QApplication::restoreOverrideCursor();
}

void TFormProcess::ButtonCancelDoneClick() {
  // The window hides only when the driver's handler returns true.
  if (driver_.CancelDoneClick()) hide();
}

void TFormProcess::reject() {
  // Escape or the title bar's close: the button's action ("Cancel" stops the batch), then away.
  driver_.CancelDoneClick();
  QDialog::reject();
}

namespace {

// What the scripted worker does with one row of the screenshot batch.
struct TScriptedRow {
  const char* name;
  core::TProcessSuccess success;
  int64_t old_size;
  int64_t new_size;
  bool hold;  // stays at a stage until released
};

// The message carries only the row's ID and stage, sent through the worker thread to the driver.
void PostStage(core::TBatchThread& thread, int32_t id, core::TMessageType type) {
  auto message = std::make_unique<core::TProcessMessage>();
  message->ID = id;
  message->MessageType = type;
  thread.SendMessage(std::move(message));
}

template <class Pred>
bool PumpUntil(core::TBatchDriver& driver, Pred done) {
  // This polls the driver and Qt events every 2 ms until done() holds. It gives up with false
  // after 20 seconds of real time, and a final processEvents lets the last updates reach the
  // window.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    driver.Tick();
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  QCoreApplication::processEvents();
  return true;
}

bool SaveGrab(QWidget& window, const QString& file) {
  // Pending layouts and paints are processed first, so the grab shows the latest state.
  QCoreApplication::processEvents();
  return window.grab().save(file, "PNG");
}

}  // namespace

bool RenderBatchWindowScreenshots(const QString& dir) {
  namespace fs = std::filesystem;
  if (!QDir().mkpath(dir)) return false;
  // The scratch folder holds the output folder and its existing file, and it goes away with this
  // object.
  QTemporaryDir scratch;
  if (!scratch.isValid()) return false;

  // The rows are indexed by job ID. Row 3 fails, row 5 meets an existing output, and rows 6 and 7
  // wait until released.
  static const TScriptedRow kRows[] = {
      {"IMG_0412.JPG", core::psOk, 3'412'034, 612'877, false},
      {"IMG_0413.JPG", core::psOk, 3'208'551, 587'102, false},
      {"IMG_0414.JPG", core::psOk, 2'970'113, 548'960, false},
      {"IMG_0415 (broken copy).JPG", core::psError, 200'000, -1, false},
      {"IMG_0416.JPG", core::psOk, 3'604'770, 640'311, false},
      {"IMG_0417.JPG", core::psOk, 3'300'000, 600'000, false},  // its output exists: kept
      {"DSC_2231.NEF.tif", core::psOk, 36'481'220, 702'114, true},
      {"IMG_0418.JPG", core::psEXIFError, 3'051'900, 571'488, true},
      {"IMG_0419.JPG", core::psOk, 3'377'412, 603'950, false},
      {"IMG_0420.JPG", core::psOk, 3'190'004, 590'217, false},
      {"IMG_0421.JPG", core::psOk, 3'288'125, 598'002, false},
      {"Panorama Jökulsárlón.jpg", core::psOk, 9'812'330, 1'402'556, false},
  };
  // kKept is the index of IMG_0417.JPG in kRows.
  constexpr int32_t kKept = 5;
  std::vector<std::string> files;
  for (const TScriptedRow& row : kRows)
    files.push_back(std::string("/home/anna/Pictures/Iceland 2026/") + row.name);

  core::TBatchListOptions options;
  options.OutputFolder = (fs::path(scratch.path().toStdString()) / "Iceland 2026 (web)").string();
  fs::create_directories(options.OutputFolder);
  const std::string kept_output = options.OutputFolder + "/IMG_0417.jpg";
  // This writes a 598,004-byte file where row 5's output goes, so that output already exists;
  // AskOverwrite below answers keep.
  std::ofstream(kept_output) << std::string(598'004, 'x');

  std::atomic<bool> release = false;
  // For each job, the worker posts two stages, with row 6 "loading" and the others "resizing".
  // Held rows then spin until released or terminated, and a terminated one posts mtCanceled and
  // leaves results empty. Otherwise it posts Saving and fills results with the scripted outcome
  // and sizes.
  core::TBatchDriver driver([&release](core::TBatchThread& thread,
                                       const std::shared_ptr<const core::TProcessSettings>&,
                                       std::unique_ptr<core::TProcessItem>& job,
                                       std::unique_ptr<core::TProcessResult>& results) {
    const int32_t id = job->ID;
    const TScriptedRow& row = kRows[id];
    PostStage(thread, id, core::mtLoadingEXIF);
    PostStage(thread, id, id == 6 ? core::mtLoadingPicture : core::mtResizeing);
    if (row.hold) {
      while (!release && !thread.Terminated())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (thread.Terminated()) return PostStage(thread, id, core::mtCanceled);
    }
    PostStage(thread, id, core::mtSaving);
    auto result = std::make_unique<core::TProcessResult>();
    result->ID = id;
    result->Success = row.success;
    result->OldFileSize = row.old_size;
    result->NewFileSize = row.new_size;
    results = std::move(result);
  });
  // With two threads, once rows 6 and 7 block, no further row can start, so rows 8 to 11 stay
  // waiting for the first grab.
  driver.Pool().ThreadCount = core::tcManual;
  driver.Pool().ThreadCountManual = 2;
  // A steady clock 27 s after the start gives a plausible estimate.
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  driver.Clock = [&now] { return now; };
  driver.AskOverwrite = [](const core::TOverwriteQuestion&) { return core::oaKeep; };

  bool ok = true;
  {
    // The window lives in this block, so it is destroyed and detached before the driver, which is
    // declared earlier.
    TFormProcess window(driver);
    driver.Observer = &window;
    auto settings = std::make_shared<core::TProcessSettings>();
    if (!driver.Process(files, options, settings)) return false;
    now += std::chrono::seconds(27);
    // Rows 0-5 finished (one kept), 6 and 7 held at a stage, the rest waiting.
    ok = PumpUntil(driver, [&] {
      const auto& rows = driver.View().Rows;
      for (int32_t i = 0; i < 6; ++i)
        if (i != kKept && rows[static_cast<size_t>(i)].State < core::rsOk) return false;
      return rows[6].State == core::rsWorking && rows[7].State == core::rsWorking &&
             rows[6].Status == "Loading picture..." && rows[7].Status == "Resizing picture...";
    });
    window.ListViewProgress->scrollToTop();
    // SaveGrab comes first in the condition, so a timed-out wait still saves its grab while the
    // result stays false.
    ok = SaveGrab(window, dir + QStringLiteral("/process-running.png")) && ok;

    // Releasing lets both held workers save, and the queue then runs to the end.
    release = true;
    now += std::chrono::seconds(31);
    ok = PumpUntil(driver, [&] { return driver.Finished(); }) && ok;
    window.ListViewProgress->scrollToTop();
    ok = SaveGrab(window, dir + QStringLiteral("/process-done.png")) && ok;
    window.hide();
  }

  // The overwrite question is filled from the kept row's names, shown, grabbed and hidden again.
  TFormOverwriteRequester question;
  core::TOverwriteQuestion q;
  q.FileName = "IMG_0417.jpg";
  q.OutputFileName = kept_output;
  q.InputFileName = files[kKept];
  question.SetQuestion(q);
  question.show();
  ok = SaveGrab(question, dir + QStringLiteral("/overwrite.png")) && ok;
  question.hide();
  return ok;
}

}  // namespace ui
