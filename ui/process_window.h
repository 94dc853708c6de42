// The batch progress window: what the batch driver reports (rows, counters, remaining time,
// storage change, status, the Cancel/Done/Close button), with a progress ring and turning gears.
// It only shows the driver's view; every decision stays with the driver.
#pragma once

#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QDialog>
#include <QString>

#include "core/batch_driver.h"

class QLabel;
class QPushButton;
class QTableView;

namespace ui {

class TCircularProgress;
class TGearIndicator;

// The rows of the progress list, copied from the driver's view so that a single changed row
// costs one row's update, however long the list.
class TProgressListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn { colFileName, colStatus, colSize, colChange, colCount };

  using QAbstractTableModel::QAbstractTableModel;

  void Reset(const std::vector<core::TBatchRow>& rows);
  void SetRow(int row, const core::TBatchRow& value);
  const core::TBatchRow& Row(int row) const { return rows_[static_cast<size_t>(row)]; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<core::TBatchRow> rows_;
};

class TFormProcess : public QDialog, public core::TBatchObserver {
  Q_OBJECT

 public:
  explicit TFormProcess(core::TBatchDriver& driver, QWidget* parent = nullptr);
  ~TFormProcess() override;

  void RowsReset(const core::TBatchView& view) override;
  void RowChanged(const core::TBatchView& view, int32_t row) override;
  void ViewChanged(const core::TBatchView& view) override;
  void ShowError(const std::string& text) override;

  // The row's tool tip: why it failed, or what to look at (empty when there is nothing to say).
  static QString RowToolTip(const core::TBatchRow& row);

  QLabel* LabelPictureCount = nullptr;
  QLabel* LabelPicturesRemaining = nullptr;
  QLabel* LabelRemainingTime = nullptr;
  QLabel* LabelStorageSpaceChange = nullptr;
  QLabel* LabelStatus = nullptr;
  QLabel* LabelSummary = nullptr;  // "10 OK, 1 failed, 1 kept" once the batch has ended
  QPushButton* ButtonCancelDone = nullptr;
  QTableView* ListViewProgress = nullptr;
  TCircularProgress* CircularProgress = nullptr;
  TGearIndicator* ActivityIndicator = nullptr;
  TProgressListModel* Model() const { return model_; }
  // The busy cursor is set by this window right now.
  bool BusyCursorShown() const { return busy_cursor_; }

 protected:
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ButtonCancelDoneClick();
  void SetBusyCursor(bool busy);

  core::TBatchDriver& driver_;
  TProgressListModel* model_ = nullptr;
  bool busy_cursor_ = false;
  bool closing_by_driver_ = false;
};

}  // namespace ui
