#include "doorlock/ui/DoorlockTestFormUnit.h"

#include <cstdint>
#include <string>

#include "ui_DoorlockTestFormUnit.h"

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/Application.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"

namespace {

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

} // namespace

TDoorlockTestForm::TDoorlockTestForm(QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TDoorlockTestForm>()) {
    ui->setupUi(this);
    setFont(platform::ui::FormFont("宋体", 12));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const auto on = [this](QPushButton* button, void (TDoorlockTestForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { platform::ui::Guarded([this, handler] { (this->*handler)(); }); });
    };
    on(ui->OpenPortBtn, &TDoorlockTestForm::OpenPortBtnClick);
    on(ui->beepBtn, &TDoorlockTestForm::beepBtnClick);
    on(ui->ClosePortBtn, &TDoorlockTestForm::ClosePortBtnClick);
    on(ui->WriteCardBtn, &TDoorlockTestForm::WriteCardBtnClick);
    on(ui->ReadCardBtn, &TDoorlockTestForm::ReadCardBtnClick);
    on(ui->EraseCardBtn, &TDoorlockTestForm::EraseCardBtnClick);
    FormCreate();
}

TDoorlockTestForm::~TDoorlockTestForm() = default;

void TDoorlockTestForm::FormCreate() {
    const platform::TDateTime now = platform::Now();
    ui->CheckInDateTimeTxt->setText(QString::fromStdString(platform::FormatDateTimeText(now - 1.0 / 24)));
    ui->CheckOutDateTimeTxt->setText(QString::fromStdString(platform::FormatDateTimeText(now + 2)));
}

// Every encoder and store operation goes through the door-lock service, as
// a request's does, so the dialog never interleaves with a PMS request.

namespace {

// Runs one operation of the service and writes its lines, also when it
// throws.
template <class TOperation> void Run(TOperation operation) {
    TOperationNotes notes;
    try {
        operation(*DoorlockService, notes);
    } catch (...) {
        WriteLogLines(notes.LogLines);
        throw;
    }
    WriteLogLines(notes.LogLines);
}

} // namespace

void TDoorlockTestForm::OpenPortBtnClick() {
    if (!DoorlockService)
        return;
    Run([](TDoorlockService& service, TOperationNotes& notes) { service.OpenPort(notes); });
}

void TDoorlockTestForm::beepBtnClick() {
    if (!DoorlockService)
        return;
    Run([](TDoorlockService& service, TOperationNotes& notes) { service.Beep(notes); });
}

void TDoorlockTestForm::ClosePortBtnClick() {
    if (!DoorlockService)
        return;
    Run([](TDoorlockService& service, TOperationNotes& notes) { service.ClosePort(notes); });
}

void TDoorlockTestForm::WriteCardBtnClick() {
    if (!DoorlockService || !SysOption)
        return;
    TIssueOrder order;
    order.BuildingCode = Text(ui->RoomBuildingCodeTxt);
    order.FloorCode = Text(ui->RoomFloorCodeTxt);
    order.RoomCode = Text(ui->RoomNoTxt);
    // A text that is no date-time stops here, before the card or the store.
    order.CheckIn = platform::StrToDateTime(Text(ui->CheckInDateTimeTxt));
    order.CheckOut = platform::StrToDateTime(Text(ui->CheckOutDateTimeTxt));
    order.IsCopy = ui->IsCopyCheckBox->isChecked();
    // The outcome shows in the log and the store, not in the dialog.
    Run([&](TDoorlockService& service, TOperationNotes& notes) {
        service.IssueGuestCard(order, TestDialogIssuePolicy, notes, TestDialogOrigin());
    });
}

void TDoorlockTestForm::ReadCardBtnClick() {
    if (!DoorlockService)
        return;
    int64_t CardNo = 0;
    Run([&](TDoorlockService& service, TOperationNotes& notes) {
        service.ReadCard(CardNo, notes, TestDialogOrigin());
    });
    ui->CardNoTxt->setText(QString::fromStdString(platform::IntToStr(CardNo)));
}

void TDoorlockTestForm::EraseCardBtnClick() {
    if (!DoorlockService)
        return;
    Run([](TDoorlockService& service, TOperationNotes& notes) {
        service.EraseCard(notes, TestDialogOrigin());
    });
}

void ShowDoorlockTestDialog(QWidget* owner) {
    TDoorlockTestForm form(owner);
    form.exec();
}
