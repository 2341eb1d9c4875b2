#pragma once
// The REST API of the service as a table of paths addressed by API id, and the rule that
// turns a base URL, an id and up to two arguments into a request URL.

#include <QString>

namespace velmora {

enum ApiId {
    ApiRefreshToken = 0,
    ApiLastLoginDevice = 1,
    ApiQrSettings = 2,
    ApiQrGenerator = 3,
    ApiQrCheckBinding = 4,
    ApiQrCheckLogin = 5,
    ApiUserSystem = 6,
    ApiLoginWithApp = 7,
    ApiLogout = 8,
    ApiLoginWithPhone = 9,
    ApiSendSmsCode = 10,
    ApiDeviceAuthorize = 11,
    ApiLoginEnhanceSms = 12,
    ApiUserCid = 13,
    ApiCheckMobile = 14,
    ApiQrExpire = 15,
    ApiSnsUserInfo = 16,
    ApiUserInfo = 17,
    ApiSnsUser = 18,
    ApiMultiClientsNotify = 19,
    ApiBaseKeyAndMqttInfo = 20,
    ApiAttachment = 21,
    ApiEnterprises = 22,
    ApiEnterpriseInfo = 23,
    ApiAddressBook = 24,
    ApiAddressBookPart = 25,
    ApiSelectedSectors = 26,
    ApiEnterpriseStaff = 27,
    ApiAddressBookVersion = 28,
    ApiAddressBookFieldConfig = 29,
    ApiUnused30 = 30, // no path: keeps every row at the position of its id
    ApiEnterpriseCheck = 31,
    ApiGroupOperate = 32,
    ApiGroupsAll = 33,
    ApiGroupsSince = 34,
    ApiFriendsAll = 35,
    ApiOAuthAuthorize = 36,
    ApiCreateP2pGroup = 37,
    ApiSendMessage = 38,
    ApiSendGroupMessage = 39,
    ApiPullMessages = 40,
    ApiAckMessages = 41,
    ApiCreateAttachment = 42,
    ApiAttachmentLocation = 43,
    ApiAccountStatus = 44,
    ApiLatestVersion = 45,
    ApiUploadLog = 46,
    ApiAccountConfigAll = 47,
    ApiAccountConfig = 48,
    ApiGroupKey = 49,
    ApiAppStore = 50,
    ApiAppStoreItem = 51,
    ApiSsoAuthorize = 52,
    ApiMyApps = 53,
    ApiAppCategories = 54,
    ApiMyAppsList = 55,
    ApiMyAppsItem = 56,
    ApiWorkbenchSsoAuthorize = 57,
    ApiIdCount = 58
};

struct ApiPathEntry {
    int id;
    const char *path;
};

// ApiPathTable[id].id == id for every id below ApiIdCount.
extern const ApiPathEntry ApiPathTable[ApiIdCount];

// The table path of an id, or nullptr for an id outside the table.
const char *apiPath(int apiId);

// Percent-encodes the characters of a URL argument that would change the structure of
// the URL it is put into (/ ? # % & + and space), control and non-ASCII characters (as
// UTF-8). Everything else, '=' included, stays as it is.
QString encodeUrlArgument(const QString &argument);

// base + the path of apiId with "%1" and "%2" replaced by the encoded arguments. With an
// empty first argument nothing is replaced. The result is the URL in encoded form; an id
// outside the table gives an empty string.
QString apiUrl(const QString &base, int apiId, const QString &first = QString(), const QString &second = QString());

} // namespace velmora
