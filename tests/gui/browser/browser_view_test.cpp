// The pages' web view: local files load, an MHTML page shows the parts it carries, scripts do
// not run and nothing is fetched from the network.
#include "platform/ui/browser_view.h"

#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Processes events until `done` is true. The wait ends as soon as its event came, however slow a
// busy machine makes it; the ten minutes only guard against a hang, so that the wait that hung is
// named.
bool waitFor(const std::function<bool()>& done)
{
    constexpr int kHangWatchdogMs = 10 * 60 * 1000;
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < kHangWatchdogMs)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Loads `file` and returns whether the load succeeded and the page's text.
std::pair<bool, QString> load(platform::BrowserView& browser, const std::filesystem::path& file)
{
    std::optional<bool> ok;
    const auto connection =
        QObject::connect(&browser, &platform::BrowserView::loadFinished, [&](bool result) { ok = result; });
    browser.navigate(QString::fromStdString(file.string()));
    EXPECT_TRUE(waitFor([&] { return ok.has_value(); })) << "the load never finished";
    QObject::disconnect(connection);
    std::optional<QString> text;
    browser.view()->page()->toPlainText([&](const QString& plain) { text = plain; });
    EXPECT_TRUE(waitFor([&] { return text.has_value(); }));
    return {ok.value_or(false), text.value_or(QString())};
}

class BrowserViewTest : public ::testing::Test {
protected:
    BrowserViewTest() : browser(&page, QRect(8, 100, 502, 320)) { page.resize(780, 488); }
    QWidget page;
    platform::BrowserView browser;
    testsupport::TempDir dir;
};

} // namespace

TEST_F(BrowserViewTest, ShowsALocalFileOverItsRectangle)
{
    EXPECT_EQ(browser.geometry(), QRect(8, 100, 502, 320));
    testsupport::writeFile(dir.path() / "output.html", "<html><body><p>Recovered &amp; shown</p></body></html>");
    std::vector<QUrl> ended;
    QObject::connect(&browser, &platform::BrowserView::loadEnded, [&](const QUrl& url, bool) { ended.push_back(url); });
    const auto [ok, text] = load(browser, dir.path() / "output.html");
    EXPECT_TRUE(ok);
    EXPECT_EQ(text.trimmed(), "Recovered & shown");
    ASSERT_EQ(ended.size(), 1u) << "only the named file's load is reported";
    EXPECT_EQ(ended[0].fileName(), "output.html");
}

TEST_F(BrowserViewTest, ShowsAnMhtmlPageWithThePartsItCarries)
{
    const std::string mhtml =
        "From: <Saved by the program>\r\n"
        "Subject: busy\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; type=\"text/html\"; boundary=\"----part\"\r\n"
        "\r\n"
        "------part\r\n"
        "Content-Type: text/html\r\n"
        "Content-Location: http://busy.invalid/\r\n"
        "\r\n"
        "<html><body><p>Please wait</p><img src=\"http://busy.invalid/busy.gif\"></body></html>\r\n"
        "------part\r\n"
        "Content-Type: image/gif\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Location: http://busy.invalid/busy.gif\r\n"
        "\r\n"
        "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\r\n"
        "------part--\r\n";
    testsupport::writeFile(dir.path() / "temp.mht", mhtml);
    const auto [ok, text] = load(browser, dir.path() / "temp.mht");
    EXPECT_TRUE(ok);
    EXPECT_EQ(text.trimmed(), "Please wait");
}

TEST_F(BrowserViewTest, RunsNoScriptAndFetchesNothingFromTheNetwork)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++connections;
            socket->close();
        }
    });
    const std::string address = "http://127.0.0.1:" + std::to_string(server.serverPort());
    testsupport::writeFile(dir.path() / "hostile.html",
                           "<html><head><link rel=\"stylesheet\" href=\"" + address +
                               "/a.css\"></head><body>"
                               "<p id=\"p\">static text</p><img src=\"" +
                               address +
                               "/b.png\">"
                               "<iframe src=\"" +
                               address +
                               "/c.html\"></iframe>"
                               "<script>document.getElementById('p').textContent = 'script ran';</script>"
                               "</body></html>");
    const auto [ok, text] = load(browser, dir.path() / "hostile.html");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(text.contains("static text")) << text.toStdString();
    EXPECT_FALSE(text.contains("script ran"));
    // Give a late request the time to arrive before counting.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(connections, 0);
}

TEST_F(BrowserViewTest, GoesNowhereButTheFilesItWasGivenAndReadsNoOtherFile)
{
    // A page that tries to move on by itself (a refresh, a frame) to another local file, and to
    // pull in a style sheet from one: the view stays on the named page, the other file's text is
    // not shown, and its style sheet does not hide the paragraph.
    testsupport::writeFile(dir.path() / "other.html", "<html><body><p>other file</p></body></html>");
    testsupport::writeFile(dir.path() / "hide.css", "p { display: none; }");
    testsupport::writeFile(dir.path() / "output.html",
                           "<html><head><meta http-equiv=\"refresh\" content=\"0; url=other.html\">"
                           "<link rel=\"stylesheet\" href=\"hide.css\"></head>"
                           "<body><p>preview</p><a id=\"a\" href=\"other.html\">link</a></body></html>");
    std::vector<QUrl> ended;
    QObject::connect(&browser, &platform::BrowserView::loadEnded, [&](const QUrl& url, bool) { ended.push_back(url); });
    // The refused refresh may report the load as cut short; what counts is what is shown.
    auto [ok, text] = load(browser, dir.path() / "output.html");
    (void)ok;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(browser.view()->url().fileName(), "output.html");
    std::optional<QString> shown;
    browser.view()->page()->toPlainText([&](const QString& plain) { shown = plain; });
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
    text = *shown;
    EXPECT_TRUE(text.contains("preview")) << text.toStdString();
    EXPECT_FALSE(text.contains("other file"));
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.front().fileName(), "output.html");
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does it) needs no application, nor Chromium.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium refuses its sandbox when run as root, as CI does.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // As the program does: Chromium starts before the first view, which takes the page made
    // ready then; the later views make their own.
    platform::BrowserView::startEngine();
    return RUN_ALL_TESTS();
}
