#pragma once
// The script's way of writing host command records for "mtx": records
// separated by ";", each a list of key=value fields (docs/zek1host.md):
//   action=15 input=1-0-100/15 p1=1 ; action=14 node=33 text1="Zone 1"
#include "platform/halvex/HostRecords.h"

#include <QByteArray>
#include <QList>

namespace zek1host {

// The records of the text, in order, or false with a reason. Slots not
// named stay 0 and texts not named stay empty.
bool ParseCommandRecords(const QByteArray& text, QList<halvex::CommandRecord>& records, QByteArray& error);

} // namespace zek1host
