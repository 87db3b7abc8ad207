#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QLineEdit;

// The settings dialog (template 135): the log switch, the check interval and how the global
// address is found, with a button that checks which address the service finds with the saved
// settings. The caller sets the members, runs DoModal, and reads the members back when
// it gives QDialog::Accepted.
class CSettingsDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CSettingsDlg(QWidget* pParent = nullptr);

    // Transfers the members into the controls and runs the dialog modally.
    int DoModal();

    // Exchanges the members with the controls; saving refuses an interval that is not an
    // integer or is outside the waits the service honours (helper::IsHonouredTimeout).
    bool UpdateData(bool bSaveAndValidate = true);

    int m_bLog = 0;
    std::int32_t m_nTimeout = 0;
    QString m_strDetectSite;
    // Index of the selected radio button: 0 automatic, 1 the named site, -1 none.
    std::int32_t m_nDetectMode = -1;

  public slots:
    // OK: closes the dialog only when the saving exchange succeeds.
    void accept() override;

  private:
    void CreateItems();
    bool DoDataExchange(bool save);
    void SetDetectMode(std::int32_t index);
    void OnQuery();

    QCheckBox* log_ = nullptr;
    QLineEdit* timeout_ = nullptr;
    QButtonGroup* detectMode_ = nullptr;
    QLineEdit* site_ = nullptr;
};
