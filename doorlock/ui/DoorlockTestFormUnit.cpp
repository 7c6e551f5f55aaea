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

TDoorlockTestForm::TDoorlockTestForm(QWidget* owner, std::vector<TDoorlockService*> encoders)
    : QDialog(owner), ui(std::make_unique<Ui::TDoorlockTestForm>()), encoders(std::move(encoders)) {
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
    if (encoders.empty() && DoorlockService)
        encoders.push_back(DoorlockService);
    for (const TDoorlockService* encoder : encoders)
        ui->EncoderCmb->addItem(QString::fromStdString(encoder->Name()));
    ui->EncoderCmb->setCurrentIndex(encoders.empty() ? -1 : 0);
    // One encoder leaves nothing to choose.
    ui->EncoderCmb->setEnabled(encoders.size() > 1);
    const platform::TDateTime now = platform::Now();
    ui->CheckInDateTimeTxt->setText(QString::fromStdString(platform::FormatDateTimeText(now - 1.0 / 24)));
    ui->CheckOutDateTimeTxt->setText(QString::fromStdString(platform::FormatDateTimeText(now + 2)));
}

// Every encoder and store operation goes through the door-lock service, as
// a request's does, so the dialog never interleaves with a PMS request.

namespace {

// The lines of an encoder's operation, written as its listener writes them:
// a further encoder's begin with its name.
void WriteLines(const TDoorlockService& service, const TOperationNotes& notes) {
    const std::string prefix = EncoderLogPrefix(service.Identity());
    std::vector<std::string> lines;
    for (const std::string& line : notes.LogLines)
        lines.push_back(prefix + line);
    WriteLogLines(lines);
}

// Runs one operation of the service and writes its lines, also when it
// throws.
template <class TOperation> void Run(TDoorlockService& service, TOperation operation) {
    TOperationNotes notes;
    try {
        operation(service, notes);
    } catch (...) {
        WriteLines(service, notes);
        throw;
    }
    WriteLines(service, notes);
}

} // namespace

TDoorlockService* TDoorlockTestForm::Encoder() const {
    const int index = ui->EncoderCmb->currentIndex();
    return index >= 0 && index < static_cast<int>(encoders.size()) ? encoders[static_cast<std::size_t>(index)]
                                                                   : nullptr;
}

void TDoorlockTestForm::OpenPortBtnClick() {
    if (TDoorlockService* encoder = Encoder())
        Run(*encoder, [](TDoorlockService& service, TOperationNotes& notes) { service.OpenPort(notes); });
}

void TDoorlockTestForm::beepBtnClick() {
    if (TDoorlockService* encoder = Encoder())
        Run(*encoder, [](TDoorlockService& service, TOperationNotes& notes) { service.Beep(notes); });
}

void TDoorlockTestForm::ClosePortBtnClick() {
    if (TDoorlockService* encoder = Encoder())
        Run(*encoder, [](TDoorlockService& service, TOperationNotes& notes) { service.ClosePort(notes); });
}

void TDoorlockTestForm::WriteCardBtnClick() {
    TDoorlockService* encoder = Encoder();
    if (!encoder || !SysOption)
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
    Run(*encoder, [&](TDoorlockService& service, TOperationNotes& notes) {
        service.IssueGuestCard(order, TestDialogIssuePolicy, notes);
    });
}

void TDoorlockTestForm::ReadCardBtnClick() {
    TDoorlockService* encoder = Encoder();
    if (!encoder)
        return;
    int64_t CardNo = 0;
    Run(*encoder,
        [&](TDoorlockService& service, TOperationNotes& notes) { service.ReadCard(CardNo, notes); });
    ui->CardNoTxt->setText(QString::fromStdString(platform::IntToStr(CardNo)));
}

void TDoorlockTestForm::EraseCardBtnClick() {
    if (TDoorlockService* encoder = Encoder())
        Run(*encoder, [](TDoorlockService& service, TOperationNotes& notes) { service.EraseCard(notes); });
}

void ShowDoorlockTestDialog(QWidget* owner, std::vector<TDoorlockService*> encoders) {
    TDoorlockTestForm form(owner, std::move(encoders));
    form.exec();
}
