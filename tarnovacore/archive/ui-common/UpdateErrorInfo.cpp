/*
 * Builds the error record of an archive update and turns it into an HRESULT. SetFromLastError
 * captures errno, a message and, optionally, the failing path; Get_HRESULT_Error maps the stored
 * number.
 */
#include "UpdateErrorInfo.h"

#include <errno.h>

const char *const kDamagedArchiveText = "The archive is damaged and cannot be updated; it was left as it is";
const char *const kDamagedItemText =
    "An item of the archive is damaged and cannot be copied into the new archive; the archive was left as it is: ";
const char *const kArcPasswordMissingText =
    "The archive is encrypted: its password is needed to change it; the archive was left as it is";
const char *const kArcPasswordWrongText =
    "The password does not open the archive's encrypted items; the archive was left as it is";

HRESULT CUpdateErrorInfo::Get_HRESULT_Error() const {
    if (ErrorNumber == 0) return E_FAIL;
    // A value with its top bit set is already an HRESULT and passes through unchanged.
    if ((Int32)ErrorNumber < 0) return (HRESULT)ErrorNumber;
    // Only the low 16 bits are kept in the system-error range: errno 2 gives 0x80070002.
    return (HRESULT)(0x80070000u | (ErrorNumber & 0xFFFF));
}

void CUpdateErrorInfo::SetFromLastError(const char *message) {
    // errno is read now, so this call must come right after the failing call.
    ErrorNumber = (DWORD)errno;
    Text = message;
}

HRESULT CUpdateErrorInfo::SetFromLastError(const char *message, const UString &fileName) {
    SetFromLastError(message);
    Paths.Add(fileName);
    return Get_HRESULT_Error();
}
