#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class THandTestForm;
}

// Lets an operator drive the hand-tag device by hand.
class THandTestForm : public QDialog {
    Q_OBJECT

public:
    explicit THandTestForm(QWidget* parent = nullptr);
    ~THandTestForm() override;

private:
    void OpenPortBtnClick();
    void beepBtnClick();
    void ClosePortBtnClick();
    void WriteCardBtnClick();
    void ReadCardBtnClick();
    void EraseCardBtnClick();

    std::unique_ptr<Ui::THandTestForm> ui;
};

// Creates the test dialog, shows it modally and releases it.
void ShowHandTestDialog(QWidget* parent);
