#include "doorlock/ui/DoorlockTestFormUnit.h"

#include <cstdint>
#include <string>

#include "ui_DoorlockTestFormUnit.h"

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockServiceUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/Application.h"

namespace {

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

} // namespace

TDoorlockTestForm::TDoorlockTestForm(TDoorlockService& service, TLogSink log, QWidget* owner)
    : TDoorlockTestForm(std::vector<TDoorlockService*>{&service}, std::move(log), owner) {}

TDoorlockTestForm::TDoorlockTestForm(std::vector<TDoorlockService*> encoders, TLogSink log, QWidget* owner)
    : QDialog(owner), ui(std::make_unique<Ui::TDoorlockTestForm>()), encoders_(std::move(encoders)),
      log_(std::move(log)) {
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
    for (const TDoorlockService* encoder : encoders_)
        ui->EncoderCmb->addItem(QString::fromStdString(encoder->Name()));
    ui->EncoderCmb->setCurrentIndex(0);
    // One encoder leaves nothing to choose.
    ui->EncoderCmb->setEnabled(encoders_.size() > 1);
    const platform::TDateTime now = platform::Now();
    ui->CheckInDateTimeTxt->setText(QString::fromStdString(platform::FormatDateTimeText(now - 1.0 / 24)));
    ui->CheckOutDateTimeTxt->setText(QString::fromStdString(platform::FormatDateTimeText(now + 2)));
}

// Every encoder and store operation goes through the door-lock service, as
// a request's does, so the dialog never interleaves with a PMS request.

TDoorlockService& TDoorlockTestForm::Encoder() const {
    const int index = ui->EncoderCmb->currentIndex();
    return *encoders_.at(index > 0 ? static_cast<std::size_t>(index) : 0);
}

template <class TOperation> void TDoorlockTestForm::Run(TOperation operation) {
    TDoorlockService& encoder = Encoder();
    // The encoder's lines as its listener writes them.
    const TLogSink log =
        log_.File() ? TLogSink(*log_.File(), log_.Prefix() + EncoderLogPrefix(encoder.Identity())) : log_;
    TOperationNotes notes;
    try {
        operation(encoder, notes);
    } catch (...) {
        log.Write(notes.LogLines);
        throw;
    }
    log.Write(notes.LogLines);
}

void TDoorlockTestForm::OpenPortBtnClick() {
    Run([](TDoorlockService& service, TOperationNotes& notes) { service.OpenPort(notes); });
}

void TDoorlockTestForm::beepBtnClick() {
    Run([](TDoorlockService& service, TOperationNotes& notes) { service.Beep(notes); });
}

void TDoorlockTestForm::ClosePortBtnClick() {
    Run([](TDoorlockService& service, TOperationNotes& notes) { service.ClosePort(notes); });
}

void TDoorlockTestForm::WriteCardBtnClick() {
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
    int64_t CardNo = 0;
    Run([&](TDoorlockService& service, TOperationNotes& notes) {
        service.ReadCard(CardNo, notes, TestDialogOrigin());
    });
    ui->CardNoTxt->setText(QString::fromStdString(platform::IntToStr(CardNo)));
}

void TDoorlockTestForm::EraseCardBtnClick() {
    Run([](TDoorlockService& service, TOperationNotes& notes) {
        service.EraseCard(notes, TestDialogOrigin());
    });
}

void ShowDoorlockTestDialog(QWidget* owner, std::vector<TDoorlockService*> encoders, TLogSink log) {
    TDoorlockTestForm form(std::move(encoders), std::move(log), owner);
    form.exec();
}
