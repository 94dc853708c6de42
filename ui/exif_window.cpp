/*
 * Builds a dialog whose two-column list shows the Exif rows of the file named by FileName, read
 * anew each time the window is shown. Reading goes through exif::ExifInformationRows, which
 * receives FormatDateTime to turn date-time tags into text. Section rows are added unindented with
 * an empty value, and value rows are indented by three spaces. A read failure is caught and kept
 * in last_error_, and a message box reports it once the window is up. A context menu, and Ctrl+C
 * while the list has focus, copy the selected row's value.
 */
#include "ui/exif_window.h"

#include <QAction>
#include <QClipboard>
#include <QDate>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

#include "exif/exif_info_rows.h"
#include "ui/window_font.h"

namespace ui {

TFormEXIFInformation::TFormEXIFInformation(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("EXIF Information"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFont(WindowFont(13));
  resize(592, 468);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 8, 8);
  layout->setSpacing(7);
  auto* box = new QGroupBox(QStringLiteral(" EXIF Information: "), this);
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(4, 4, 4, 4);
  ListViewEXIFTags = new QTreeWidget(box);
  QFont regular = WindowFont(13);
  regular.setBold(false);
  ListViewEXIFTags->setFont(regular);
  ListViewEXIFTags->setRootIsDecorated(false);
  ListViewEXIFTags->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewEXIFTags->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewEXIFTags->setUniformRowHeights(true);
  ListViewEXIFTags->setHeaderLabels({QStringLiteral("Data ID"), QStringLiteral("Value")});
  ListViewEXIFTags->setColumnWidth(0, 250);
  ListViewEXIFTags->setColumnWidth(1, 300);
  ListViewEXIFTags->header()->setStretchLastSection(true);
  ListViewEXIFTags->setContextMenuPolicy(Qt::CustomContextMenu);
  box_layout->addWidget(ListViewEXIFTags);
  layout->addWidget(box, 1);
  ButtonClose = new QPushButton(QStringLiteral("Close"), this);
  ButtonClose->setFont(regular);
  ButtonClose->setFixedSize(75, 25);
  layout->addWidget(ButtonClose, 0, Qt::AlignRight);

  PopupMenuEXIFInformation = new QMenu(this);
  Copy1 = PopupMenuEXIFInformation->addAction(QStringLiteral("Copy Value to Clipboard"));
  // The action is also added to the dialog itself, so its shortcut works while focus is inside the
  // dialog even when the menu is closed.
  Copy1->setShortcut(QKeySequence::Copy);
  Copy1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(Copy1);
  connect(Copy1, &QAction::triggered, this, &TFormEXIFInformation::Copy1Click);
  connect(ListViewEXIFTags, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The signal's point is in viewport coordinates, so it is mapped from the viewport and not
    // from the tree widget, which also holds the header.
    PopupMenuEXIFInformation->popup(ListViewEXIFTags->viewport()->mapToGlobal(at));
  });
  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
}

std::string TFormEXIFInformation::FormatDateTime(const exif::TDateTimeTagValue& value) {
  // A missing or invalid tag gives an empty string and not a made-up date.
  if (value.MissingOrInvalid()) return std::string();
  const QLocale locale;
  const QDate date(value.Year(), value.Month(), value.Day());
  const QTime time(value.Hour(), value.Minute(), value.Second());
  // Exif times carry no zone, so the long time format goes without its zone name.
  QString time_format = locale.timeFormat(QLocale::LongFormat);
  // Strips the zone token and the whitespace before it, so a format such as "HH:mm:ss t" becomes
  // "HH:mm:ss".
  time_format.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
  return (locale.toString(date, QLocale::LongFormat) + QStringLiteral(" at ") +
          locale.toString(time, time_format.trimmed()))
      .toStdString();
}

void TFormEXIFInformation::AddRow(const QString& label, const QString& value) {
  auto* item = new QTreeWidgetItem(ListViewEXIFTags);
  item->setText(0, label);
  item->setText(1, value);
}

void TFormEXIFInformation::UpdateEXIFInformatonVantor(const QString& JPEGFile) {
  // Clearing first means a failed read leaves an empty list and no error from an earlier file.
  ListViewEXIFTags->clear();
  last_error_.clear();
  std::vector<exif::TExifInfoRow> rows;
  try {
    rows = exif::ExifInformationRows(JPEGFile.toStdString(), &FormatDateTime);
  } catch (const std::exception& e) {
    last_error_ = QString::fromStdString(e.what());
  } catch (...) {
    last_error_ = QStringLiteral("unknown error");
  }
  if (!last_error_.isEmpty()) {
    // Shown once the window is up, so that the message stands over it.
    QTimer::singleShot(0, this, [this, JPEGFile, error = last_error_] {
      QMessageBox::critical(this, QStringLiteral("Error"),
                            QStringLiteral("Cannot read %1:\n%2").arg(JPEGFile, error));
    });
    return;
  }
  // Updates are held off while rows are added, so the list repaints once at the end.
  ListViewEXIFTags->setUpdatesEnabled(false);
  for (const exif::TExifInfoRow& row : rows) {
    const QString label = QString::fromStdString(row.Label);
    if (row.Kind == exif::TExifInfoRowKind::Value)
      AddRow(QStringLiteral("   ") + label, QString::fromStdString(row.Value));
    else
      AddRow(label, QString());
  }
  ListViewEXIFTags->setUpdatesEnabled(true);
}

void TFormEXIFInformation::Copy1Click() {
  const QTreeWidgetItem* item = ListViewEXIFTags->currentItem();
  // The current item may not be selected, and section rows carry no value, so in either case the
  // clipboard is left alone.
  if (!item || !item->isSelected() || item->text(1).isEmpty()) return;
  QGuiApplication::clipboard()->setText(item->text(1));
}

void TFormEXIFInformation::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs on every show, so reopening the dialog rereads the file; FileName must already be set.
  UpdateEXIFInformatonVantor(FileName);
}

}  // namespace ui
