#include "configurator/domains_core/table_writer.h"

namespace tolva {

QByteArray FormatRecord(const CDomainEntry& entry, const QByteArray& domainValue) {
    QByteArray record;
    record.reserve(entry.szName.size() + entry.szEmail.size() + entry.szProvider.size() +
                   entry.szSubdomain.size() + entry.szSetPassword.size() + domainValue.size() +
                   entry.szUserId.size() + entry.szPassword.size() + 40);
    record += entry.szName + '\n';
    record += entry.szEmail + '\n';
    record += entry.szProvider + ' ' + QByteArray::number(entry.nAuto) + ' ' +
              QByteArray::number(entry.nInterval) + ' ' + entry.szSubdomain + ' ' +
              entry.szSetPassword + ' ' + domainValue;
    if (!entry.szAddresses.isEmpty()) {
        record += ' ' + entry.szAddresses;
    }
    record += '\n';
    record += entry.szUserId + ' ' + entry.szPassword + '\n';
    return record;
}

}  // namespace tolva
