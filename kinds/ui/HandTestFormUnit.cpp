#include "kinds/ui/HandTestFormUnit.h"

#include <mutex>
#include <string>

#include "kinds/BaseHandUnit.h"
#include "platform/datetime/DateTime.h"
#include "ui_HandTestFormUnit.h"

namespace {

// Runs one call on the hand-tag device under its lock; none attached, nothing happens.
template <typename Call> void WithHandDevice(Call call) {
    std::lock_guard lock(HandDeviceLock);
    if (HandDevice != nullptr) {
        call(*HandDevice);
    }
}

} // namespace

THandTestForm::THandTestForm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::THandTestForm>()) {
    ui->setupUi(this);
    setFixedSize(599, 394);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    const platform::TDateTime now = platform::Now();
    ui->CheckInDateTimeTxt->setText(
        QString::fromStdString(platform::FormatDateTimeText(platform::IncMinutes(now, -60))));
    ui->CheckOutDateTimeTxt->setText(
        QString::fromStdString(platform::FormatDateTimeText(platform::IncMinutes(now, 2 * 1440))));

    connect(ui->OpenPortBtn, &QPushButton::clicked, this, &THandTestForm::OpenPortBtnClick);
    connect(ui->beepBtn, &QPushButton::clicked, this, &THandTestForm::beepBtnClick);
    connect(ui->ClosePortBtn, &QPushButton::clicked, this, &THandTestForm::ClosePortBtnClick);
    connect(ui->WriteCardBtn, &QPushButton::clicked, this, &THandTestForm::WriteCardBtnClick);
    connect(ui->ReadCardBtn, &QPushButton::clicked, this, &THandTestForm::ReadCardBtnClick);
    connect(ui->EraseCardBtn, &QPushButton::clicked, this, &THandTestForm::EraseCardBtnClick);
}

THandTestForm::~THandTestForm() = default;

void THandTestForm::OpenPortBtnClick() {
    WithHandDevice([](TBaseHand& device) { device.OpenPort(); });
}

void THandTestForm::beepBtnClick() {
    WithHandDevice([](TBaseHand& device) { device.Beep(); });
}

void THandTestForm::ClosePortBtnClick() {
    WithHandDevice([](TBaseHand& device) { device.ClosePort(); });
}

void THandTestForm::WriteCardBtnClick() {
    std::string handNo;
    WithHandDevice([&](TBaseHand& device) { device.IssueHand(handNo); });
}

void THandTestForm::ReadCardBtnClick() {
    std::string handNo;
    WithHandDevice([&](TBaseHand& device) { device.ReadHand(handNo); });
    ui->HandNoTxt->setText(QString::fromStdString(handNo));
}

void THandTestForm::EraseCardBtnClick() {
    std::string handNo;
    WithHandDevice([&](TBaseHand& device) { device.EraseHand(handNo); });
}

void ShowHandTestDialog(QWidget* parent) {
    THandTestForm form(parent);
    form.exec();
}
