#pragma once

#include <QDialog>
#include <memory>

class TGuardedHand;

namespace Ui {
class THandTestForm;
}

// Lets an operator drive the hand-tag device by hand, through its service.
class THandTestForm : public QDialog {
    Q_OBJECT

public:
    explicit THandTestForm(TGuardedHand& hand, QWidget* parent = nullptr);
    ~THandTestForm() override;

private:
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void WriteCardBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    std::unique_ptr<Ui::THandTestForm> ui;
    TGuardedHand& hand_;
};

// Creates the test dialog, shows it modally and releases it.
void ShowHandTestDialog(QWidget* parent, TGuardedHand& hand);
