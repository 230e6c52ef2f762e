#pragma once

// The platform services, declared once for every system. The Linux implementation is split by
// service into platform/*_linux.cpp files.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/TemporaryFolder.h"

namespace kvinstaller::platform {

// Start-up hook, called by main before the window is made. On Linux it undoes an inherited
// ignored SIGCHLD, so that the install script and the URL opener start with the default; ignores
// SIGPIPE, so that a closed output does not end the program (the programs it starts get the
// default SIGPIPE back); and removes the payload and staging folders that killed runs left under
// the temporary folder.
void initApplication();

// The program's own clean-up, called by main once the window has gone: removes the payload folder
// (later calls of payloadDirectory return an empty path), so that a program that must then end
// with _exit leaves behind nothing that a normal exit removes.
void endApplication();

// The platform's display name; static storage, the same pointer on every call.
const char* name();

// Writes every embedded payload file, once per process, into a private folder under the
// temporary folder and returns it; later calls return the same path and write nothing.
// Empty when the folder could not be made. The folder is removed by endApplication, or at normal
// process exit.
// Called on the interface thread only.
std::filesystem::path payloadDirectory();

// Makes a fresh private folder "kv_installer2.locked.XXXXXX" (mode 0700) under the temporary
// folder and hands it to its owner, which removes it. On failure the owner holds an empty path and
// `error` is replaced with the reason; on success `error` is left untouched.
TemporaryFolder makeStagingDirectory(std::string& error);

// Unpacks `archive` into `destination` (created first), merging with what is there. Each file
// is written under a temporary name beside its place and renamed there once whole, so a failed
// entry leaves its place as it was. The paths in `kept` (relative to `destination`) are never
// written where anything stands (a file, a link, a folder, anything): the entries at such a path,
// beneath it, and files at a folder above it, are passed over (a temporary file that a killed run
// left for such an entry goes), and the archive's file lands there only where nothing stands when
// it is renamed into place. Stops at the first failure: returns false and replaces `error` with a
// complete sentence for the user.
bool extractZip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                std::string& error, const std::vector<std::filesystem::path>& kept = {});

// The bytes that extractZip would leave at `name` (a path relative to the destination) when
// unpacking `archive`: those of the last file entry of that name, read and checked in memory.
// Without such an entry returns true with `bytes` holding no value. When the archive or that
// entry cannot be read returns false and replaces `error` with the sentence extractZip gives.
bool readZipEntry(const std::filesystem::path& archive, const std::filesystem::path& name,
                  std::optional<std::string>& bytes, std::string& error);

// Runs the shell script at `script` with /bin/sh and `arguments` after it, with the user's own
// rights, appending its combined output to `output`. `onStart`, when set, is called first. True
// when the shell ran and exited, whatever its status; otherwise false with `error` replaced by what
// happened ("Could not start /bin/sh: <reason>.", "The install script stopped: killed by signal 9
// (SIGKILL).").
// `heldLocks` are descriptors that the shell alone inherits (as its descriptors 3 and on): the
// script goes on when the installer dies, and so do the locks it holds.
bool runShellScript(const std::filesystem::path& script, const std::vector<std::string>& arguments,
                    std::string& output, std::string& error, const std::function<void()>& onStart,
                    const std::vector<int>& heldLocks = {});

// The version marked in the plug-in at `path` (a plug-in file or a VST3 bundle folder), or "".
std::string bundleVersion(const std::filesystem::path& path);

// Opens the desktop's folder dialog at the next timer tick and hands the chosen folder (or an
// empty path) to `callback` later, on the interface thread. A newer request replaces a pending
// one, whose callback is dropped uncalled. Called on the interface thread only.
void chooseFolder(const std::string& title, const std::filesystem::path& start,
                  std::function<void(std::filesystem::path)> callback);

// Hands `url` to the desktop's opener, detached from the installer. Reports nothing.
void openUrl(const std::string& url);

// Three lines: "Operating System: …", "Device: …", "CPU: …", each ended by a line feed.
std::string systemDescription();

}  // namespace kvinstaller::platform
