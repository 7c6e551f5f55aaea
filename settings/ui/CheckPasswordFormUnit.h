#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class TCheckPasswordForm;
}

// Asks for the administrator password. Closes with Accepted only for the
// right password; a wrong one keeps it open.
class TCheckPasswordForm : public QDialog {
    Q_OBJECT

public:
    explicit TCheckPasswordForm(QWidget* owner = nullptr);
    ~TCheckPasswordForm() override;

private:
    void btnOKClick();

    std::unique_ptr<Ui::TCheckPasswordForm> ui;
};

// Shows a new check dialog modally over owner and releases it; true exactly
// when it closed with the right password. While no password is set, the
// change dialog asks for the first one instead: true once it is saved.
bool CheckAdminPassword(QWidget* owner = nullptr);

// Whether an administrator password applies: one in the settings file, or
// the build's initial password.
bool AdminPasswordSet();
