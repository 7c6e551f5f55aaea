#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class TAboutForm;
}

// The About box: the interface kind's title, the version and the makers.
class TAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* owner = nullptr);
    ~TAboutForm() override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TAboutForm> ui;
};

// Creates an About box without an owner, shows it modally and releases it.
void ShowAboutDialog();
