/*
 * Builds request URLs from a fixed path table. apiUrl() takes the path by id, encodes the
 * arguments, puts them in place of the markers and lets QUrl bring the whole into encoded form.
 * The order matters: arguments are encoded before they are inserted, so they cannot add path
 * segments or query parameters of their own. The code keeps no changing state, and failures show
 * as a null path or an empty URL.
 */
#include "ApiPaths.h"

#include <QByteArray>
#include <QDebug>
#include <QUrl>

namespace velmora {

// Rows are found by position, and the id in a row is not compared on lookup, so a row inserted or
// moved out of order would silently send requests to the wrong path. A new API needs its enum
// value, a raised ApiIdCount and a row at that position; a row left out at the end would have a
// null path.
const ApiPathEntry ApiPathTable[ApiIdCount] = {
    {ApiRefreshToken, "/accounts/refresh/token/%1"},
    {ApiLastLoginDevice, "/api/v1/user/device/last_login_device"},
    {ApiQrSettings, "/api/v1/qr/settings"},
    {ApiQrGenerator, "/api/v1/qr/generator?client_id=%1"},
    {ApiQrCheckBinding, "/api/v1/qr/check_binding?qrCode=%1"},
    {ApiQrCheckLogin, "/api/v1/qr/check_login_with_qr?qrCode=%1"},
    {ApiUserSystem, "/api/v1/user/system"},
    {ApiLoginWithApp, "/api/login/login_with_app"},
    {ApiLogout, "/api/login/logout"},
    {ApiLoginWithPhone, "/api/login/login_with_phone"},
    {ApiSendSmsCode, "/api/v1/user/send_sms_code"},
    {ApiDeviceAuthorize, "/api/login/device/authorize"},
    {ApiLoginEnhanceSms, "api/login/login_enhance_sms"},
    {ApiUserCid, "/api/v1/user/cid"},
    {ApiCheckMobile, "/api/v1/user/check_mobileWithSuccess"},
    {ApiQrExpire, "/api/v1/qr/expire"},
    {ApiSnsUserInfo, "/api/v1/sns/user_info"},
    {ApiUserInfo, "/api/v1/user/userinfo"},
    {ApiSnsUser, "/api/v1/sns/users/%1"},
    {ApiMultiClientsNotify, "/accounts/multi_clients/notify"},
    {ApiBaseKeyAndMqttInfo, "/api/login/pc/baseKey_and_mqttInfo"},
    {ApiAttachment, "/v1/attachments/%1"},
    {ApiEnterprises, "/api/org/enterprises"},
    {ApiEnterpriseInfo, "/api/v1/user/enterprise/info?enterpriseId=%1"},
    {ApiAddressBook, "/api/org/enterprises/addressBook/%1"},
    {ApiAddressBookPart, "/api/org/enterprises/addressBook/%1/%2"},
    {ApiSelectedSectors, "/api/v1/enterprise/selected-sectors"},
    {ApiEnterpriseStaff, "/enterprise/v2/staffs/%1"},
    {ApiAddressBookVersion, "/api/org/enterprises/addressBook/version/%1"},
    {ApiAddressBookFieldConfig, "/api/org/enterprises/addressBook/fieldConfig/%1"},
    {ApiUnused30, ""},
    {ApiEnterpriseCheck, "/enterprise/check/0"},
    {ApiGroupOperate, "/v1/groups/operate"},
    {ApiGroupsAll, "/v1/groups/get/all/-1"},
    {ApiGroupsSince, "/v1/groups/get/all/%1"},
    {ApiFriendsAll, "/v1/friend/get/all/v2"},
    {ApiOAuthAuthorize, "/oauth/authorize2?client_id=7e3b9a1c5d8f2e6b0a4c9d7e3f1bqxrw&response_type=code"
                        "&scope=sns_userinfo_read&state=state"},
    {ApiCreateP2pGroup, "/v1/groups/create/p2p?destinationId=%1"},
    {ApiSendMessage, "/v1/messages/%1"},
    {ApiSendGroupMessage, "/v1/groups/send/%1"},
    {ApiPullMessages, "/v1/messages/pull/%1/%2"},
    {ApiAckMessages, "/v1/messages/ack"},
    {ApiCreateAttachment, "/v1/attachments/?type=%1"},
    {ApiAttachmentLocation, "/v1/attachments/%1"},
    {ApiAccountStatus, "/accounts/%1/status"},
    {ApiLatestVersion, "/api/v1/release/version/latest"},
    {ApiUploadLog, "/logging/log"},
    {ApiAccountConfigAll, "/api/v1/account/config/all"},
    {ApiAccountConfig, "/api/v1/account/config"},
    {ApiGroupKey, "/v1/groups/getGroupKey"},
    {ApiAppStore, "/api/sdk/v1/apps/store"},
    {ApiAppStoreItem, "/api/sdk/v1/apps/store/"},
    {ApiSsoAuthorize, "/api/sdk/v1/sso/authorize"},
    {ApiMyApps, "/api/sdk/v1/apps/my"},
    {ApiAppCategories, "/api/sdk/v1/apps/categories"},
    {ApiMyAppsList, "/api/sdk/v1/apps/my"},
    {ApiMyAppsItem, "/api/sdk/v1/apps/my/"},
    {ApiWorkbenchSsoAuthorize, "/api/sdk/v1/sso/authorize"},
};

const char *apiPath(int apiId)
{
    // Ids arrive as plain int, so both ends are checked before indexing.
    if (apiId < 0 || apiId >= ApiIdCount)
        return nullptr;
    return ApiPathTable[apiId].path;
}

QString encodeUrlArgument(const QString &argument)
{
    // '%' is in the set, so text that is already encoded is encoded again: "%2F" becomes "%252F"
    // and the server decodes it to the original "%2F".
    static const QByteArray structural("/?#%&+ ");
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = argument.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative, escape the
        // range test's upper bound and give a negative index into hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || structural.contains(c)) {
            // One escape per UTF-8 byte, high half first: '/' is 0x2F and becomes "%2F", while "é"
            // takes two bytes and becomes "%C3%A9".
            out.append('%').append(hex[byte >> 4]).append(hex[byte & 0x0f]);
            continue;
        }
        out.append(c);
    }
    // Only ASCII is left in out at this point, so the conversion loses nothing.
    return QString::fromLatin1(out);
}

namespace {

// Replaces "%1" with first and, when second is given, "%2" with second, in one pass: text
// that an argument brings in (an encoded "%2F", say) is never taken for a marker.
QString fillMarkers(const QString &text, const QString &first, const QString &second)
{
    QString out;
    out.reserve(text.size() + first.size() + second.size());
    for (int i = 0; i < text.size(); ++i) {
        // A '%' at the very end has no digit after it and is copied as text; the length test also
        // keeps at(i + 1) within bounds.
        const bool marker = text.at(i) == QLatin1Char('%') && i + 1 < text.size();
        if (marker && text.at(i + 1) == QLatin1Char('1')) {
            out += first;
            // Skips the marker's digit; the loop's own increment skips the '%'.
            ++i;
        } else if (marker && text.at(i + 1) == QLatin1Char('2') && !second.isEmpty()) {
            out += second;
            ++i;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

} // namespace

// For ApiPullMessages with "7" and "20", "/v1/messages/pull/%1/%2" becomes
// "/v1/messages/pull/7/20" after the base. The base is joined without a separator. With only the
// first argument given, a "%2" in the path is left as it is.
QString apiUrl(const QString &base, int apiId, const QString &first, const QString &second)
{
    const char *path = apiPath(apiId);
    if (!path) {
        qWarning() << "Invalid API id" << apiId;
        return QString();
    }
    QString text = QString::fromUtf8(path);
    if (!first.isEmpty())
        text = fillMarkers(text, encodeUrlArgument(first), encodeUrlArgument(second));
    // FullyEncoded keeps the escapes made above, so an encoded slash in an argument does not turn
    // back into a path separator.
    return QUrl(base + text, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
}

} // namespace velmora
