// The folder dialog client against a fake portal on a private session bus.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/PortalFolderDialog.h"
#include "support/DbusSession.h"
#include "support/FakePortal.h"
#include "support/TestSupport.h"

namespace {

using kvinstaller::platform::pathFromFileUri;
using kvinstaller::platform::pickFolderWithPortal;
using kvtest::DbusSession;
using kvtest::FakePortal;
using kvtest::hex;

// Shared dialog title for every case that does not pass its own.
const std::string kTitle = "Choose the CLAP install folder";

// error starts as "untouched" so a case can tell whether pickFolderWithPortal wrote to it; a
// successful pick leaves it unchanged.
struct Outcome {
  std::filesystem::path folder;
  std::string error = "untouched";
};

class PortalFolderDialog : public ::testing::Test {
 protected:
  // libdbus keeps the first bus address it read; forget it so the next test's bus is used.
  void TearDown() override { dbus_shutdown(); }

  // Runs the dialog inside runBounded with -1 as the stop descriptor, meaning no stop pipe. A
  // false return means the wait never ended and the bus had to be stopped, which the EXPECT
  // reports.
  static Outcome pick(DbusSession& bus, const std::filesystem::path& start, const std::string& title = kTitle) {
    Outcome outcome;
    EXPECT_TRUE(bus.runBounded([&] { outcome.folder = pickFolderWithPortal(title, start, -1, outcome.error); }))
        << "the dialog never ended; the bus was stopped";
    return outcome;
  }
};

TEST_F(PortalFolderDialog, AChosenFolderArrivesDecodedAndThePortalGetsWhatItNeeds) {
  DbusSession bus;
  ASSERT_TRUE(bus.running());
  // The expected result shows three decodings: %20 becomes a space, a multi-byte escape becomes
  // one UTF-8 character, and %25 becomes a literal percent sign.
  FakePortal portal({"--uri", "file:///home/user/My%20Plug-ins/%C3%9Cber%25"});
  ASSERT_TRUE(portal.ready());

  const std::filesystem::path start = "/home/user/start folder/ü";
  Outcome outcome = pick(bus, start);
  EXPECT_EQ(outcome.folder, "/home/user/My Plug-ins/Über%");
  EXPECT_EQ(outcome.error, "untouched");

  // Before opening the dialog, the client reads the FileChooser version property exactly once
  // through the properties Get call.
  std::vector<FakePortal::Call> versions = portal.calls("Get");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].fields["interface"], "org.freedesktop.portal.FileChooser");
  EXPECT_EQ(versions[0].fields["property"], "version");

  std::vector<FakePortal::Call> calls = portal.calls("OpenFile");
  ASSERT_EQ(calls.size(), 1u);
  auto& fields = calls[0].fields;
  // The request carries an empty parent window, directory mode on, multiple selection off, and a
  // handle token that lets the client predict the request path.
  EXPECT_EQ(fields["parent"], "");
  EXPECT_EQ(fields["title"], hex(kTitle));
  EXPECT_EQ(fields["directory:b"], "1");
  EXPECT_EQ(fields["multiple:b"], "0");
  EXPECT_EQ(fields["current_folder:ay"], hex(start.native() + '\0'));
  EXPECT_EQ(fields.count("handle_token:s"), 1u);
}

TEST_F(PortalFolderDialog, AnEmptyStartFolderIsLeftOut) {
  DbusSession bus;
  // A host of localhost counts as local, so this URI decodes to /srv.
  FakePortal portal({"--uri", "file://localhost/srv"});
  ASSERT_TRUE(portal.ready());
  EXPECT_EQ(pick(bus, "").folder, "/srv");
  std::vector<FakePortal::Call> calls = portal.calls("OpenFile");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].fields.count("current_folder:ay"), 0u);
}

TEST_F(PortalFolderDialog, FollowsAHandleOtherThanThePredictedOne) {
  DbusSession bus;
  // The fake first answers "file:///decoy" at the predicted path, then the real folder at its own.
  FakePortal portal({"--handle", "other", "--uri", "file:///srv/music"});
  ASSERT_TRUE(portal.ready());
  Outcome outcome = pick(bus, "/start");
  EXPECT_EQ(outcome.folder, "/srv/music");
  EXPECT_EQ(outcome.error, "untouched");
}

TEST_F(PortalFolderDialog, EveryOtherEndingGivesNoFolder) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    const char* reason;  // part of the error text
    bool opensDialog;
  };
  // Each row gives a portal behaviour, a phrase the error must contain, and whether OpenFile is
  // reached. With version 2 the client gives up before opening any dialog.
  const Row rows[] = {
      {"cancelled", {"--response", "1"}, "cancelled", true},
      {"ended otherwise", {"--response", "2"}, "response 2", true},
      {"no uris in the answer", {}, "names no folder", true},
      {"not a file URI", {"--uri", "https://example.com/folder"}, "not a local folder", true},
      {"a remote host", {"--uri", "file://server/share"}, "not a local folder", true},
      {"a malformed escape", {"--uri", "file:///home/a%zzb"}, "not a local folder", true},
      {"an escape cut short", {"--uri", "file:///home/a%2"}, "not a local folder", true},
      {"an escaped NUL", {"--uri", "file:///home/a%00b"}, "not a local folder", true},
      {"the portal leaves after replying", {"--after-reply", "exit", "--uri", "file:///x"}, "portal went away", true},
      {"version 2 has no folder mode", {"--version", "2", "--uri", "file:///x"}, "cannot pick folders", false},
  };
  // Each row gets its own bus and portal in an inner scope. dbus_shutdown runs after they are
  // destroyed, so the next row's bus address is read fresh.
  for (const Row& row : rows) {
    {
      DbusSession bus;
      ASSERT_TRUE(bus.running()) << row.name;
      FakePortal portal(row.arguments);
      ASSERT_TRUE(portal.ready()) << row.name;
      Outcome outcome = pick(bus, "/start");
      EXPECT_TRUE(outcome.folder.empty()) << row.name << ": " << outcome.folder;
      // Every failure message begins with the same prefix, whatever the cause.
      EXPECT_EQ(outcome.error.rfind("Folder dialog: ", 0), 0u) << row.name << ": " << outcome.error;
      EXPECT_NE(outcome.error.find(row.reason), std::string::npos) << row.name << ": " << outcome.error;
      EXPECT_EQ(portal.calls("OpenFile").size(), row.opensDialog ? 1u : 0u) << row.name;
    }
    dbus_shutdown();
  }
}

// A bus is running but no fake portal is registered on it, so looking up the file chooser fails.
TEST_F(PortalFolderDialog, NoPortalOnTheBus) {
  DbusSession bus;
  ASSERT_TRUE(bus.running());
  Outcome outcome = pick(bus, "/start");
  EXPECT_TRUE(outcome.folder.empty());
  EXPECT_NE(outcome.error.find("Folder dialog: no file chooser portal"), std::string::npos) << outcome.error;
}

TEST_F(PortalFolderDialog, NoBusAtAll) {
  kvtest::TempDir empty;
  // The address names a socket that does not exist, so no connection can be made at all.
  kvtest::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty / "no-bus").string());
  Outcome outcome;
  outcome.folder = pickFolderWithPortal(kTitle, "/start", -1, outcome.error);
  EXPECT_TRUE(outcome.folder.empty());
  EXPECT_NE(outcome.error.find("Folder dialog: no session bus"), std::string::npos) << outcome.error;
}

// Regression: with libdbus's default exit-on-disconnect, a bus that dies while the dialog is open
// ends the whole process.
TEST_F(PortalFolderDialog, ABusThatGoesAwayWhileWaitingEndsTheWaitNotTheProcess) {
  DbusSession bus;
  // With hold the portal never replies, so the wait can end only when the killer thread stops the
  // bus.
  FakePortal portal({"--after-reply", "hold"});
  ASSERT_TRUE(portal.ready());
  std::thread killer([&] {
    // Polls for up to about 30 seconds until OpenFile arrives. This makes the bus stop while the
    // client is waiting, not before it has asked.
    for (int i = 0; i < 3000 && portal.calls("OpenFile").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bus.stop();
  });
  Outcome outcome = pick(bus, "/start");
  killer.join();
  EXPECT_TRUE(outcome.folder.empty());
  EXPECT_NE(outcome.error.find("session bus went away"), std::string::npos) << outcome.error;
}

// libdbus would otherwise set SIGPIPE to ignored for the whole process, and every program started
// afterwards (the install shell, the URL opener) would inherit that.
TEST_F(PortalFolderDialog, LeavesTheProcessSigpipeAlone) {
  DbusSession bus;
  ASSERT_TRUE(bus.running());
  FakePortal portal({"--uri", "file:///tmp"});
  ASSERT_TRUE(portal.ready());
  ASSERT_EQ(pick(bus, "").folder, "/tmp");
  // Passing a null new action only reads the current SIGPIPE disposition. It must still be the
  // default after a dialog has run.
  struct sigaction current {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

// A stop signal did nothing while the dialog was open: the wait went on until a person closed the
// dialog, and for good with a stuck portal. Now the stop ends the wait and closes the dialog, and
// its byte stays for the event loop, which then ends.
TEST_F(PortalFolderDialog, AStopEndsTheWaitAndClosesTheDialog) {
  struct Row {
    const char* name;
    bool stopFirst;  // asked to stop before the dialog would open
  };
  // In one row the stop byte is written before the call, so the dialog never opens. In the other
  // it is written once OpenFile has been seen.
  const Row rows[] = {{"while the dialog is open", false}, {"before it opens", true}};
  const std::string requests = hex("/org/freedesktop/portal/desktop/request/");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      DbusSession bus;
      ASSERT_TRUE(bus.running());
      FakePortal portal({"--after-reply", "hold"});  // a dialog that nobody ever answers
      ASSERT_TRUE(portal.ready());
      int stop[2];
      // O_CLOEXEC keeps the pipe from leaking into processes that the test or the bus starts.
      ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
      if (row.stopFirst) {
        ASSERT_EQ(write(stop[1], "s", 1), 1);
      }
      std::thread signaller([&] {
        if (row.stopFirst)
          return;
        for (int i = 0; i < 3000 && portal.calls("OpenFile").empty(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        (void)!write(stop[1], "s", 1);
      });
      Outcome outcome;
      EXPECT_TRUE(bus.runBounded([&] { outcome.folder = pickFolderWithPortal(kTitle, "/start", stop[0], outcome.error); }))
          << "the stop did not end the wait";
      signaller.join();

      EXPECT_TRUE(outcome.folder.empty()) << outcome.folder;
      EXPECT_EQ(outcome.error, "Folder dialog: stopped");
      pollfd stillReadable{stop[0], POLLIN, 0};
      // A poll with zero timeout checks that the stop byte is still unread. The client only
      // watches the pipe and leaves the byte for the next reader.
      EXPECT_EQ(poll(&stillReadable, 1, 0), 1) << "the stop byte was taken from the event loop";
      close(stop[0]);
      close(stop[1]);

      EXPECT_EQ(portal.calls("OpenFile").size(), row.stopFirst ? 0u : 1u);
      if (!row.stopFirst) {
        // Close reaches the portal after the wait has already ended, so the test waits up to about
        // 10 seconds for it.
        for (int i = 0; i < 1000 && portal.calls("Close").empty(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<FakePortal::Call> closes = portal.calls("Close");
        ASSERT_EQ(closes.size(), 1u) << "the dialog was left open";
        // The closed object must lie under the portal's request path prefix, compared in the same
        // hex form the fake records.
        EXPECT_EQ(closes[0].fields["path"].rfind(requests, 0), 0u) << closes[0].fields["path"];
      }
    }
    dbus_shutdown();
  }
}

TEST(PathFromFileUri, AcceptsOnlyPlainLocalFileUris) {
  struct Row {
    const char* uri;
    const char* expected;  // empty: refused
  };
  // Scheme and host match regardless of case, and raw non-ASCII bytes pass through. Any of these
  // makes the result empty: another host, a single slash after the scheme, a bad or cut-short
  // escape, an escaped NUL, a query, or a fragment.
  const Row rows[] = {
      {"file:///home/a%20b", "/home/a b"},
      {"file:///", "/"},
      {"file://localhost/srv", "/srv"},
      {"FILE://LocalHost/srv", "/srv"},
      {"file:///%C3%BC%c3%bc", "/üü"},
      {"file:///a%23b%3Fc", "/a#b?c"},
      {"file:///raw ü", "/raw ü"},
      {"file://server/share", ""},
      {"https://example.com/a", ""},
      {"file:/home/a", ""},
      {"file://", ""},
      {"file", ""},
      {"", ""},
      {"file:///a%2", ""},
      {"file:///a%", ""},
      {"file:///a%g1", ""},
      {"file:///a%1g", ""},
      {"file:///a%00", ""},
      {"file:///a?query", ""},
      {"file:///a#fragment", ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(pathFromFileUri(row.uri), std::filesystem::path(row.expected)) << row.uri;
}

}  // namespace
