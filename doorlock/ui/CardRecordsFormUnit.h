#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "doorlock/CardJournalUnit.h"

class TDoorlockRecordManager;

namespace Ui {
class TCardRecordsForm;
}

// The card journal for the front desk: every card issued, read or erased,
// from which desk, encoder, interface and peer, and what became of it;
// filtered by room, date range, operation and result, newest first, and
// exported as shown to a CSV file that spreadsheet programs open.
class TCardRecordsForm : public QDialog {
    Q_OBJECT

public:
    // store: where the journal is read; none shows nothing.
    explicit TCardRecordsForm(TDoorlockRecordManager* store, QWidget* owner = nullptr);
    ~TCardRecordsForm() override;

    // The most rows shown at once: the newest.
    static constexpr int MaxRows = 10000;

    // Writes the rows as shown, with the column titles, to path: UTF-8 with
    // a byte-order mark, comma-separated. Throws std::runtime_error naming
    // the file when it cannot be written; a file already there is replaced
    // only once the whole export is written.
    void ExportTo(const QString& path) const;

private:
    void FormCreate();
    void SearchBtnClick();
    void ExportBtnClick();
    void ShowRows(const std::vector<TCardJournalEntry>& rows, bool more);
    TCardJournalFilter Filter() const;

    std::unique_ptr<Ui::TCardRecordsForm> ui;
    TDoorlockRecordManager* const store_;
};

// Creates the card records dialog over owner, shows it modally and
// releases it.
void ShowCardRecordsDialog(QWidget* owner, TDoorlockRecordManager* store);
