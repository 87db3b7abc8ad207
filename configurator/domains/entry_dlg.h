#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

#include "configurator/domains_core/domain_entry.h"
#include "configurator/domains_core/entry_rules.h"
#include "configurator/domains_core/profile_guide.h"

class DropDownCombo;
namespace tolva {
class DialogUnits;
}
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The entry dialog (template 133): the eleven values of one domain entry. The caller sets the
// members, runs DoModal, and reads the members back when it gives QDialog::Accepted. The chosen
// provider's profile opens the fields it takes, fills the others, and guides the user in the
// text area under the fields. The addresses the entry registers (IPv4, IPv6 or both) can be
// chosen only for a provider whose profile takes an IPv6 address; for any other it is IPv4.
class CEntryDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CEntryDlg(QWidget* pParent = nullptr);

    // Transfers the members into the controls and runs the dialog modally.
    int DoModal();

    // Exchanges the members with the controls; saving validates the interval.
    bool UpdateData(bool bSaveAndValidate = true);

    // The members as an entry, texts in the locale's encoding, and back.
    CDomainEntry GetEntry() const;
    void SetEntry(const CDomainEntry& entry);

    int m_bAuto = 0;
    QString m_strProvider;
    QString m_strDomain;
    std::int32_t m_nInterval = 0;
    QString m_strName;
    QString m_strSubdomain;
    QString m_strSetPassword;
    QString m_strUserId;
    QString m_strPassword;
    QString m_strEmail;
    // The address choice as the table holds it: empty (IPv4), kIPv6Only or kIPv4AndIPv6.
    QString m_strAddresses;

  public slots:
    // OK: a save-direction exchange, then the checks that every value reads back from the
    // table; the dialog closes only when both pass.
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnDropdownProvider();
    void OnDropdownDomain();
    void OnKillfocusCombo();
    void OnSelectProvider();
    // Reads the profile of m_strProvider: opens its fields, shows its guidance.
    void ApplyProfile();
    // Offers the address choice when the profile takes IPv6, else sets it to IPv4 and says why.
    void ApplyAddressChoice();
    // Gives the fields the provider does not take what the table needs there.
    void RefreshUnusedFields();
    std::optional<tolva::Refusal> CheckOwnDomain() const;
    bool DoDataExchange(bool save);
    QWidget* FieldControl(tolva::EntryField field) const;
    void CreateItems();
    void CreateSiteItems(const tolva::DialogUnits& units);
    void CreateSettingsItems(const tolva::DialogUnits& units);
    void CreateGuideItems(const tolva::DialogUnits& units);

    QLineEdit* name_ = nullptr;
    QCheckBox* auto_ = nullptr;
    DropDownCombo* provider_ = nullptr;
    QLineEdit* userId_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* interval_ = nullptr;
    QLineEdit* subdomain_ = nullptr;
    DropDownCombo* domain_ = nullptr;
    QLineEdit* setPassword_ = nullptr;
    QComboBox* addresses_ = nullptr;
    QPlainTextEdit* guide_ = nullptr;
    tolva::ProfileGuide profileGuide_;
    QString appliedProvider_;  // the provider profileGuide_ was read for
};
