#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "configurator/domains_core/domain_entry.h"

class CtolvaApp;

namespace tolva::test {

// A private working folder for one test: the table, the profiles and the registry live in it.
// It becomes the current directory and TAMSEL_REGISTRY, TAMSEL_ADMIN_PROFILES (the
// administrator's profiles, kAdminProfileFolder below it, missing until written) and
// XDG_DATA_HOME (the user's data, where Tolva remembers refused entries) point into it;
// all are restored on destruction. Message boxes and modal dialogs are answered through their hooks
// meanwhile.
class TolvaFolder {
  public:
    static constexpr char kAdminProfileFolder[] = "etc-tbl";
    static constexpr char kUserDataFolder[] = "user-data";

    TolvaFolder();
    ~TolvaFolder();
    TolvaFolder(const TolvaFolder&) = delete;
    TolvaFolder& operator=(const TolvaFolder&) = delete;

    QString Path(const QString& relative = QString()) const;
    void Write(const QString& relative, const QByteArray& content) const;
    QByteArray Read(const QString& relative) const;
    bool Exists(const QString& relative) const;
    QString RegistryFolder() const;

  private:
    QTemporaryDir dir_;
    QString previousDir_;
    QByteArray previousRegistry_;
    QByteArray previousAdminProfiles_;
    QByteArray previousUserData_;
};

// The ten fields of an entry on one line, "|" between them, for comparing in tables of cases.
QByteArray Describe(const CDomainEntry& entry);

// A record of the table in the written form.
QByteArray Record(const QByteArray& name, const QByteArray& provider = "myprov",
                  const QByteArray& domainValue = "dv1");

// The profiles most cases use: "myprov" lists dom1=dv1 and dom2=dv2.
void WriteStandardProfiles(const TolvaFolder& folder);

}  // namespace tolva::test
