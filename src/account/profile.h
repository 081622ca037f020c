#pragma once
// The own profile kept in the account's SYSUSE row: e-mail (LX), the private
// text (lxm, never sent to anyone), age (NL), form of address (XCW),
// telephone (DH), post code (LP) and postal address (DZ).
//
// The profile row counts only when the keyed lookup of the trimmed account
// finds it AND its trimmed YHM equals the trimmed display name AND its
// trimmed yhmm equals the trimmed password mark.
#include "account/login.h"
#include "protocol/wire.h"

#include <QString>
#include <optional>

namespace qv {

struct Profile {
    QString LX, lxm, NL, XCW, DH, LP, DZ;
};

// The matching row's fields: LX, lxm, NL, LP, DH trimmed; DZ and XCW as
// stored. Nothing when no row matches.
std::optional<Profile> loadProfile(const QString &account, const QString &displayName, const QString &mark);
// Saves into the matching row: LX, lxm, NL, LP, DH trimmed; DZ and XCW as
// given. false (nothing saved) when no row matches.
bool saveProfile(const QString &account, const QString &displayName, const QString &mark, const Profile &p);

// The profile given to a peer that asks for it: the fields of the account's
// SYSUSE row as stored (the row found by the keyed lookup of the account).
// Nothing when there is no row.
std::optional<wire::Profile> profileForPeers(const QString &account);

// The "^" rule of the profile's boxes.
RuleResult profileCaretRule(const QString &text);

// The forms of address offered in the profile.
QStringList formsOfAddress();

} // namespace qv
