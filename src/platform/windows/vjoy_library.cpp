#include "platform/windows/vjoy_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/console.h"
#include "platform/os.h"
#include "platform/windows/win32.h"

namespace tavrel::platform::windows {
namespace {

constexpr long long kFirstDevice = 1;
constexpr long long kLastDevice = 16;

constexpr bool k64Bit = sizeof(void*) == 8;
constexpr const char* kOwnBits = k64Bit ? "64-bit" : "32-bit";
constexpr const wchar_t* kOwnFolder = k64Bit ? L"x64" : L"x86";
constexpr const char* kOwnFolderText = k64Bit ? "x64" : "x86";

constexpr const char* kConfigTool = "\"Configure vJoy\" (vJoyConf)";

// A library given by its full path takes what it needs from its own folder or
// the safe folders.
constexpr DWORD kLoadFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// More import entries than any real library has; a table without its end
// marker stops here.
constexpr int kMostImports = 4096;
// The system loads no image with more sections than this.
constexpr WORD kMostSections = 96;

// Copies a T from `bytes` at `offset`; false when it does not lie wholly inside.
template <typename T>
bool read_at(std::string_view bytes, std::size_t offset, T& out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

// The import directory entry of an optional header of either width, provided
// the header is long enough to hold it.
template <typename OptionalHeader>
bool import_directory(std::string_view image, std::size_t at, WORD header_size, IMAGE_DATA_DIRECTORY& out) {
  OptionalHeader header;
  const std::size_t needed = offsetof(OptionalHeader, DataDirectory) +
                             (IMAGE_DIRECTORY_ENTRY_IMPORT + 1) * sizeof(IMAGE_DATA_DIRECTORY);
  if (header_size < needed || !read_at(image, at, header)) return false;
  if (header.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) return false;
  out = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  return true;
}

std::filesystem::path system_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(buffer, length));
}

struct AxisNeed {
  unsigned usage;
  const char* name;
};
constexpr AxisNeed kAxes[] = {{0x30, "X"}, {0x31, "Y"}, {0x35, "Rz"}};

std::wstring registry_text(HKEY key, const wchar_t* value) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) {
    return {};
  }
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS) {
    return {};
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

bool starts_with_vjoy(const std::wstring& name) {
  const std::wstring prefix = L"vjoy";
  if (name.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (static_cast<wchar_t>(std::towlower(name[i])) != prefix[i]) return false;
  }
  return true;
}

// Install folders recorded by the driver's installer, from the 64-bit and the
// 32-bit view of the registry.
std::vector<std::filesystem::path> install_folders() {
  std::vector<std::filesystem::path> folders;
  const wchar_t* uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, uninstall, 0, KEY_READ | view, &root) != ERROR_SUCCESS) continue;
    for (DWORD index = 0;; ++index) {
      wchar_t name[256];
      DWORD length = 256;
      const LONG rc = RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      HKEY entry = nullptr;
      if (RegOpenKeyExW(root, name, 0, KEY_READ | view, &entry) != ERROR_SUCCESS) continue;
      if (starts_with_vjoy(registry_text(entry, L"DisplayName"))) {
        const std::wstring location = registry_text(entry, L"InstallLocation");
        if (!location.empty()) folders.emplace_back(location);
      }
      RegCloseKey(entry);
    }
    RegCloseKey(root);
  }
  return folders;
}

std::string path_text(const std::filesystem::path& path) { return to_utf8(path.native()); }

std::string not_found_message() {
  return std::string(kVjoyLibraryName) +
         " was not found beside the program, in the vJoy install folder or in the system folder: "
         "install the vJoy driver (see README-WINDOWS.txt), or copy vJoyInterface.dll from the " +
         kOwnFolderText + " folder of the vJoy installation beside the program";
}

std::string bitness_message(const std::filesystem::path& path) {
  return path_text(path) + " cannot be loaded by this " + kOwnBits + " program (a DLL of the wrong bitness): use " +
         kVjoyLibraryName + " from the " + kOwnFolderText + " folder of the vJoy installation instead";
}

std::string dependency_message(const std::filesystem::path& path) {
  const std::vector<std::string> missing = missing_dependencies(path);
  std::string what = "a library that it needs is missing";
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    what = (missing.size() == 1 ? "the library it needs, " : "libraries it needs, ") + names +
           (missing.size() == 1 ? ", is missing" : ", are missing");
  }
  return path_text(path) + " was found but cannot be loaded: " + what +
         " (not beside it, beside the program or in the system folder); reinstall the vJoy driver "
         "(see README-WINDOWS.txt), or copy vJoyInterface.dll from the " + kOwnFolderText +
         " folder of a working vJoy installation beside the program";
}

std::string load_failure_message(const std::filesystem::path& path, DWORD error) {
  if (error == ERROR_BAD_EXE_FORMAT) return bitness_message(path);
  // The file is there, so what could not be found is a library it imports.
  if (error == ERROR_MOD_NOT_FOUND) return dependency_message(path);
  return "cannot load " + path_text(path) + ": " + error_text(error) +
         "; reinstall the vJoy driver (see README-WINDOWS.txt)";
}

std::string device_text(long long id) { return "vJoy device " + std::to_string(id); }

}  // namespace

void restrict_library_search() {
  // The program's folder, the system folder and folders added on purpose
  // (none). Systems without this call still drop the working folder.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) SetDllDirectoryW(L"");
}

std::vector<std::string> imported_library_names(std::string_view image) {
  std::vector<std::string> names;
  IMAGE_DOS_HEADER dos;
  if (!read_at(image, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return names;
  const auto nt_at = static_cast<std::size_t>(dos.e_lfanew);
  DWORD signature = 0;
  IMAGE_FILE_HEADER file;
  if (!read_at(image, nt_at, signature) || signature != IMAGE_NT_SIGNATURE ||
      !read_at(image, nt_at + sizeof signature, file)) {
    return names;
  }
  const std::size_t optional_at = nt_at + sizeof signature + sizeof file;
  WORD magic = 0;
  IMAGE_DATA_DIRECTORY imports{};
  if (!read_at(image, optional_at, magic)) return names;
  const bool have_imports =
      magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC
          ? import_directory<IMAGE_OPTIONAL_HEADER64>(image, optional_at, file.SizeOfOptionalHeader, imports)
          : magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC &&
                import_directory<IMAGE_OPTIONAL_HEADER32>(image, optional_at, file.SizeOfOptionalHeader, imports);
  if (!have_imports || imports.VirtualAddress == 0 || file.NumberOfSections > kMostSections) return names;

  // Where the bytes of a loaded address lie in the file.
  const std::size_t sections_at = optional_at + file.SizeOfOptionalHeader;
  const auto file_offset = [&](DWORD address, std::size_t& out) {
    for (WORD i = 0; i < file.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section;
      if (!read_at(image, sections_at + i * sizeof section, section)) return false;
      if (address < section.VirtualAddress) continue;
      const DWORD into = address - section.VirtualAddress;
      if (into >= std::max<DWORD>(section.Misc.VirtualSize, section.SizeOfRawData)) continue;
      if (into >= section.SizeOfRawData) return false;  // zero-filled when loaded: not in the file
      out = static_cast<std::size_t>(section.PointerToRawData) + into;
      return out < image.size();
    }
    return false;
  };

  std::size_t at = 0;
  if (!file_offset(imports.VirtualAddress, at)) return names;
  for (int i = 0; i < kMostImports; ++i, at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    IMAGE_IMPORT_DESCRIPTOR entry;
    if (!read_at(image, at, entry) || entry.Name == 0) break;
    std::size_t name_at = 0;
    if (!file_offset(entry.Name, name_at)) continue;
    const std::string_view rest = image.substr(name_at, MAX_PATH);
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos || end == 0) continue;
    names.emplace_back(rest.substr(0, end));
  }
  return names;
}

bool is_plain_library_name(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::vector<std::string> missing_dependencies(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> missing;
  for (const std::string& name : imported_library_names(image)) {
    // A name that is a path could load (and so run) any file on the disk.
    if (!is_plain_library_name(name)) {
      missing.push_back(name);
      continue;
    }
    // Looked for as the loader looks for it: beside the library first, then
    // in the safe folders.
    const std::filesystem::path beside = path.parent_path() / to_wide(name);
    std::error_code ec;
    const HMODULE library = std::filesystem::is_regular_file(beside, ec)
                                ? LoadLibraryExW(beside.c_str(), nullptr, kLoadFlags)
                                : LoadLibraryExW(to_wide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library == nullptr) {
      missing.push_back(name);
    } else {
      FreeLibrary(library);
    }
  }
  return missing;
}

std::vector<std::filesystem::path> vjoy_library_candidates() {
  const std::filesystem::path name(kVjoyLibraryName);
  std::vector<std::filesystem::path> candidates;
  try {
    candidates.push_back(platform::executable_dir() / name);
  } catch (const std::exception&) {
    // Without its own folder the program still has the other places.
  }
  for (const auto& folder : install_folders()) {
    candidates.push_back(folder / kOwnFolder / name);
    candidates.push_back(folder / name);
  }
  const std::filesystem::path system = system_folder();
  if (!system.empty()) candidates.push_back(system / name);
  return candidates;
}

VjoyLibrary::VjoyLibrary(const std::vector<std::filesystem::path>& candidates) {
  HMODULE library = nullptr;
  std::string first_failure;  // a file that was there but would not load
  for (const auto& candidate : candidates) {
    // A bare name or a relative path would be looked for from the working
    // folder.
    if (!candidate.is_absolute()) continue;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    library = LoadLibraryExW(candidate.c_str(), nullptr, kLoadFlags);
    if (library != nullptr) break;
    const DWORD error = GetLastError();
    if (first_failure.empty()) first_failure = load_failure_message(candidate, error);
  }
  if (library == nullptr) throw std::runtime_error(first_failure.empty() ? not_found_message() : first_failure);

  std::wstring loaded(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(library, loaded.data(), static_cast<DWORD>(loaded.size()));
  loaded.resize(length < loaded.size() ? length : 0);
  path = loaded;

  enabled_ = library_function<EnabledFunction>(library, "vJoyEnabled");
  status_ = library_function<StatusFunction>(library, "GetVJDStatus");
  axis_exists_ = library_function<AxisExistFunction>(library, "GetVJDAxisExist");
  acquire_ = library_function<AcquireFunction>(library, "AcquireVJD");
  set_axis_ = library_function<SetAxisFunction>(library, "SetAxis");
  owner_pid_ = library_function<OwnerPidFunction>(library, "GetOwnerPid");
  relinquish_ = library_function<RelinquishFunction>(library, "RelinquishVJD");
  driver_match_ = library_function<DriverMatchFunction>(library, "DriverMatch");
  if (!enabled_ || !status_ || !axis_exists_ || !acquire_ || !set_axis_) {
    throw std::runtime_error(path_text(path) +
                             " is not a usable vJoy interface library (functions are missing): "
                             "reinstall the vJoy driver (see README-WINDOWS.txt)");
  }
}

void VjoyLibrary::open_device(long long id) {
  if (id < kFirstDevice || id > kLastDevice) {
    throw std::runtime_error("VJOY_DEVICE_ID in config.json is " + std::to_string(id) +
                             ", but vJoy devices are numbered " + std::to_string(kFirstDevice) + " to " +
                             std::to_string(kLastDevice));
  }
  const auto device = static_cast<unsigned>(id);
  if (!enabled_()) {
    throw std::runtime_error(
        "the vJoy driver is not installed or not enabled: install the vJoy driver (see README-WINDOWS.txt) "
        "and tick \"Enable vJoy\" in " + std::string(kConfigTool));
  }
  if (driver_match_) {
    unsigned short library_version = 0;
    unsigned short driver_version = 0;
    if (!driver_match_(&library_version, &driver_version)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "[WARN] vJoyInterface.dll (version %X) does not match the vJoy driver (version %X); "
                    "if the axes do not move, use the DLL of the installed driver",
                    library_version, driver_version);
      platform::console_line(text);
    }
  }

  auto busy_message = [&] {
    const int pid = owner_pid_ ? owner_pid_(device) : 0;
    const std::string owner = pid > 0 ? "the program with process id " + std::to_string(pid) : "another program";
    return device_text(id) + " is in use by " + owner + ": close " + owner +
           " (Task Manager, Details), or set VJOY_DEVICE_ID in config.json to a free device";
  };

  const int status = status_(device);
  switch (static_cast<VjoyStatus>(status)) {
    case VjoyStatus::Own:
    case VjoyStatus::Free:
      break;
    case VjoyStatus::Busy:
      throw std::runtime_error(busy_message());
    case VjoyStatus::Missing:
      throw std::runtime_error(device_text(id) + " does not exist: add device " + std::to_string(id) + " in " +
                               kConfigTool + " with the axes X, Y and Rz enabled, or set VJOY_DEVICE_ID in "
                               "config.json to an existing device");
    default:
      throw std::runtime_error(device_text(id) + " is in an unknown state (status " + std::to_string(status) +
                               "): check it in " + kConfigTool + ", or reinstall the vJoy driver and restart Windows");
  }

  std::string missing;
  int missing_count = 0;
  for (const AxisNeed& axis : kAxes) {
    if (axis_exists_(device, axis.usage)) continue;
    missing += (missing.empty() ? "" : ", ") + std::string(axis.name);
    ++missing_count;
  }
  if (missing_count > 0) {
    throw std::runtime_error(device_text(id) + " lacks the " + (missing_count == 1 ? "axis " : "axes ") + missing +
                             ": enable the X, Y and Rz axes of device " + std::to_string(id) + " in " +
                             kConfigTool);
  }

  if (static_cast<VjoyStatus>(status) == VjoyStatus::Own) return;
  if (!acquire_(device)) {
    if (static_cast<VjoyStatus>(status_(device)) == VjoyStatus::Busy) throw std::runtime_error(busy_message());
    throw std::runtime_error("cannot acquire " + device_text(id) +
                             ": the driver refused it; disable and enable device " + std::to_string(id) + " in " +
                             kConfigTool + " or restart Windows, then try again");
  }
}

void VjoyLibrary::set_axis(unsigned id, unsigned usage, int value) const {
  set_axis_(static_cast<long>(value), id, usage);
}

void VjoyLibrary::relinquish(unsigned id) const {
  if (relinquish_ != nullptr) relinquish_(id);
}

}  // namespace tavrel::platform::windows
