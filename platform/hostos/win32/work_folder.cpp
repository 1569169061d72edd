// The private working folder on Windows: a new folder under the user's temporary folder whose
// protected ACL grants the calling user alone (inherited by the files made in it). Wide-character
// calls throughout, so a user name outside the ANSI code page works too.
#include "platform/hostos/work_folder.h"

#include <windows.h>
#include <sddl.h>

#include <random>
#include <vector>

#include "platform/win32/errors.h"

namespace kelvra::hostos {
namespace {

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string lastErrorText(const std::string& what) {
    return what + ": " + platform::win32::systemErrorTextUtf8(::GetLastError());
}

// "D:P(A;OICI;FA;;;<the user's SID>)": full access for the user, nothing inherited, nobody else.
std::wstring ownerOnlyAcl() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring acl;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        wchar_t* sid = nullptr;
        if (::ConvertSidToStringSidW(user->User.Sid, &sid)) {
            acl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return acl;
}

}  // namespace

std::filesystem::path makePrivateWorkFolder(std::string& error) {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) {
        error = lastErrorText("cannot find the temporary folder");
        return {};
    }
    const std::wstring acl = ownerOnlyAcl();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (acl.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                           acl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        error = lastErrorText("cannot make a private folder's access list");
        return {};
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::random_device random;
    std::filesystem::path folder;
    // A fresh name: CreateDirectory fails on any existing one, a planted link included.
    for (int attempt = 0; attempt < 16 && folder.empty(); ++attempt) {
        const std::filesystem::path name =
            std::filesystem::path(temp) / (L"kelvra-run-" + std::to_wstring(random()));
        if (::CreateDirectoryW(name.c_str(), &attributes)) {
            folder = name;
        } else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            error = lastErrorText("cannot make a private folder in " +
                                  utf8(std::filesystem::path(temp)));
            break;
        }
    }
    ::LocalFree(descriptor);
    if (folder.empty() && error.empty()) error = "cannot find a free name for a private folder";
    return folder;
}

}  // namespace kelvra::hostos
