#include "doorlock/ui/DoorlockTestFormUnit.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "ui_DoorlockTestFormUnit.h"

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/Application.h"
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

// Every encoder and store operation runs under DoorlockOperationLock, as a
// request's does, so the dialog never interleaves with a PMS request.

void TDoorlockTestForm::OpenPortBtnClick() {
    if (!Doorlock)
        return;
    std::lock_guard lock(DoorlockOperationLock);
    Doorlock->OpenPort();
}

void TDoorlockTestForm::beepBtnClick() {
    if (!Doorlock)
        return;
    std::lock_guard lock(DoorlockOperationLock);
    Doorlock->Beep();
}

void TDoorlockTestForm::ClosePortBtnClick() {
    if (!Doorlock)
        return;
    std::lock_guard lock(DoorlockOperationLock);
    Doorlock->ClosePort();
}

void TDoorlockTestForm::WriteCardBtnClick() {
    if (!Doorlock || !SysOption)
        return;
    const std::string BuildingCode = Text(ui->RoomBuildingCodeTxt);
    const std::string FloorCode = Text(ui->RoomFloorCodeTxt);
    const std::string RoomCode = Text(ui->RoomNoTxt);
    const std::string RoomNo = BuildingCode + FloorCode + RoomCode;
    // A text that is no date-time stops here, before the card or the store.
    const platform::TDateTime CheckIn = platform::StrToDateTime(Text(ui->CheckInDateTimeTxt));
    const platform::TDateTime CheckOut = platform::StrToDateTime(Text(ui->CheckOutDateTimeTxt));
    const bool IsCopy = ui->IsCopyCheckBox->isChecked();

    std::lock_guard lock(DoorlockOperationLock);
    TDoorlockRecordManager* store = DoorlockRecordManager;
    platform::TDateTime Start = CheckIn;
    if (SysOption->UseNativeDoorlockDb) {
        const platform::TDateTime delayedNow = platform::DecMinutes(platform::Now(), SysOption->DelayMinutes);
        if (IsCopy) {
            // A copy starts with the room's last new card; a room without
            // one starts now and is remembered.
            Start = store ? store->GetLastCheckInTime(RoomNo) : 0;
            if (Start == 0) {
                Start = delayedNow;
                if (store)
                    store->AddRoom(RoomNo, Start);
            }
        } else {
            Start = delayedNow;
        }
    }

    int64_t CardNo = 0;
    const bool written = Doorlock->IssueCard("", BuildingCode, FloorCode, RoomCode, "Test", Start, Start,
                                             CheckOut, CheckOut, IsCopy, CardNo);
    if (written && SysOption->UseNativeDoorlockDb && !IsCopy && store)
        store->UpdateLastCheckInTime(RoomNo, Start);
    if (SysOption->SaveDoorlockRecord && store)
        store->AddIssueCardRecord("", platform::IntToStr(CardNo), RoomNo, 1, Start, CheckIn, CheckOut, IsCopy,
                                  "Test", platform::Now());
}

void TDoorlockTestForm::ReadCardBtnClick() {
    if (!Doorlock)
        return;
    int64_t CardNo = 0;
    {
        std::lock_guard lock(DoorlockOperationLock);
        Doorlock->ReadCard(CardNo);
    }
    ui->CardNoTxt->setText(QString::fromStdString(platform::IntToStr(CardNo)));
}

void TDoorlockTestForm::EraseCardBtnClick() {
    if (!Doorlock)
        return;
    std::lock_guard lock(DoorlockOperationLock);
    Doorlock->EraseCard();
}

void ShowDoorlockTestDialog(QWidget* owner) {
    TDoorlockTestForm form(owner);
    form.exec();
}
