#pragma once

#include <QDialog>

// The about box (template 100): the application icon, "Tolva Version 1.00" and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
