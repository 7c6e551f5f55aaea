#include "doorlock/ui/CardRecordsFormUnit.h"

#include <stdexcept>

#include <QDate>
#include <QFileDialog>
#include <QHeaderView>
#include <QSaveFile>
#include <QTableWidgetItem>

#include "ui_CardRecordsFormUnit.h"

#include "doorlock/DoorlockRecordManagerUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/Csv.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

namespace {

// The days the dialog shows when it opens: the last month up to today.
constexpr int DaysShownAtFirst = 30;

QDate DateOf(platform::TDateTime value) {
    const platform::DateTimeParts parts = platform::DecodeDateTime(value);
    return QDate(parts.Year, parts.Month, parts.Day);
}

platform::TDateTime DayOf(const QDate& date) {
    return platform::EncodeDateTime(date.year(), date.month(), date.day());
}

QString TimeText(platform::TDateTime value) {
    return value == 0 ? QString() : QString::fromStdString(platform::FormatLogStamp(value));
}

} // namespace

TCardRecordsForm::TCardRecordsForm(TDoorlockRecordManager* store, QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TCardRecordsForm>()), store_(store) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("宋体", 12));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(ui->SearchBtn, &QPushButton::clicked, this,
            [this] { platform::ui::Guarded([this] { SearchBtnClick(); }); });
    connect(ui->ExportBtn, &QPushButton::clicked, this,
            [this] { platform::ui::Guarded([this] { ExportBtnClick(); }); });
    connect(ui->CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
}

TCardRecordsForm::~TCardRecordsForm() = default;

void TCardRecordsForm::FormCreate() {
    ui->OperationCmb->addItem(tr("全部"), QString());
    ui->OperationCmb->addItem(tr("新卡"), QStringLiteral("New"));
    ui->OperationCmb->addItem(tr("复制卡"), QStringLiteral("Copy"));
    ui->OperationCmb->addItem(tr("读卡"), QStringLiteral("Read"));
    ui->OperationCmb->addItem(tr("注销卡"), QStringLiteral("Erase"));
    ui->ResultCmb->addItem(tr("全部"), static_cast<int>(TCardJournalResult::Any));
    ui->ResultCmb->addItem(tr("成功"), static_cast<int>(TCardJournalResult::Succeeded));
    ui->ResultCmb->addItem(tr("失败"), static_cast<int>(TCardJournalResult::Failed));
    const QDate today = DateOf(platform::Now());
    ui->FromDateEdt->setDate(today.addDays(-DaysShownAtFirst));
    ui->ToDateEdt->setDate(today);
    ui->RecordsGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->RecordsGrid->horizontalHeader()->setStretchLastSection(true);
    // The newest rows at once; a store that does not answer is said, and the
    // dialog stays open to try again.
    platform::ui::Guarded([this] { SearchBtnClick(); });
}

TCardJournalFilter TCardRecordsForm::Filter() const {
    TCardJournalFilter filter;
    filter.RoomNo = ui->RoomTxt->text().trimmed().toStdString();
    filter.From = DayOf(ui->FromDateEdt->date());
    // Up to and with the last day.
    filter.Before = DayOf(ui->ToDateEdt->date()) + 1;
    filter.Operation = ui->OperationCmb->currentData().toString().toStdString();
    filter.Result = static_cast<TCardJournalResult>(ui->ResultCmb->currentData().toInt());
    // One more than is shown tells whether there are more.
    filter.Limit = MaxRows + 1;
    return filter;
}

void TCardRecordsForm::SearchBtnClick() {
    std::vector<TCardJournalEntry> rows;
    if (store_ != nullptr) {
        // The reads of the last moment are still on their way to the store.
        store_->FlushJournal();
        rows = store_->ReadJournal(Filter());
    }
    const bool more = rows.size() > static_cast<std::size_t>(MaxRows);
    if (more) {
        rows.resize(MaxRows);
    }
    ShowRows(rows, more);
}

void TCardRecordsForm::ShowRows(const std::vector<TCardJournalEntry>& rows, bool more) {
    const auto operation = [this](const std::string& name) {
        if (name == "New")
            return tr("新卡");
        if (name == "Copy")
            return tr("复制卡");
        if (name == "Read")
            return tr("读卡");
        if (name == "Erase")
            return tr("注销卡");
        return QString::fromStdString(name);
    };
    QTableWidget* grid = ui->RecordsGrid;
    grid->setSortingEnabled(false);
    grid->clearContents();
    grid->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < grid->rowCount(); ++r) {
        const TCardJournalEntry& row = rows[static_cast<std::size_t>(r)];
        const QString cells[] = {TimeText(row.OperationTime),
                                 QString::fromStdString(row.Workstation),
                                 QString::fromStdString(row.Encoder),
                                 QString::fromStdString(row.Interface),
                                 QString::fromStdString(row.Peer),
                                 operation(row.Operation),
                                 QString::fromStdString(row.RoomNo),
                                 row.CardNo == "0" ? QString() : QString::fromStdString(row.CardNo),
                                 TimeText(row.CardStart),
                                 TimeText(row.CardEnd),
                                 QString::fromStdString(row.GuestName),
                                 row.ResultCode == "200" ? tr("成功") : tr("失败"),
                                 QString::fromStdString(row.Reason)};
        for (int c = 0; c < grid->columnCount() && c < static_cast<int>(std::size(cells)); ++c) {
            grid->setItem(r, c, new QTableWidgetItem(cells[c]));
        }
    }
    ui->CountLbl->setText(more ? tr("只显示最新的 %1 条记录").arg(rows.size())
                               : tr("共 %1 条记录").arg(rows.size()));
}

void TCardRecordsForm::ExportTo(const QString& path) const {
    const QTableWidget* grid = ui->RecordsGrid;
    // Every cell as a spreadsheet shows it, never as a formula it would run:
    // the guest names come from outside.
    const auto field = [](const QString& text) { return platform::SpreadsheetText(text.toStdString()); };
    std::string csv(platform::Utf8ByteOrderMark);
    std::vector<std::string> fields;
    for (int c = 0; c < grid->columnCount(); ++c) {
        fields.push_back(field(grid->horizontalHeaderItem(c)->text()));
    }
    csv += platform::CsvRecord(fields);
    for (int r = 0; r < grid->rowCount(); ++r) {
        fields.clear();
        for (int c = 0; c < grid->columnCount(); ++c) {
            const QTableWidgetItem* item = grid->item(r, c);
            fields.push_back(field(item ? item->text() : QString()));
        }
        csv += platform::CsvRecord(fields);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
        !file.commit()) {
        throw std::runtime_error(file.errorString().toStdString());
    }
}

void TCardRecordsForm::ExportBtnClick() {
    QFileDialog dialog(this, tr("导出卡片记录"));
    dialog.setObjectName(QStringLiteral("ExportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(tr("CSV 文件 (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(tr("卡片记录") + QStringLiteral(".csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString path = dialog.selectedFiles().first();
    try {
        ExportTo(path);
    } catch (const std::runtime_error& error) {
        platform::ui::MessageBox(
            this, tr("无法导出到 %1：%2").arg(path, QString::fromUtf8(error.what())).toStdString(),
            tr("提示").toStdString(), platform::ui::TMsgIcon::Error);
        return;
    }
    platform::ui::MessageBox(
        this, tr("已导出 %1 条记录到 %2").arg(ui->RecordsGrid->rowCount()).arg(path).toStdString(),
        tr("提示").toStdString(), platform::ui::TMsgIcon::Information);
}

void ShowCardRecordsDialog(QWidget* owner, TDoorlockRecordManager* store) {
    TCardRecordsForm form(store, owner);
    form.exec();
}
