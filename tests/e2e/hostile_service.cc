// A stand-in service whose pages do what a hostile or broken service would (a
// test double: the reference service does none of it). It answers the health
// check at once; what its pages do is picked through the environment:
//
//   HELPER_SERVICE_MODE  redirect-local  "/" redirects to a plimsar:// address
//                                        with markup in its path (after
//                                        HELPER_SERVICE_HOLD_SECONDS, if set)
//                        break-later     the first "/" navigates to "/broken"
//                                        once shown; "/broken" closes the
//                                        connection without an answer
//                        drop-target     "/" has a drop area on its left half
//                                        that shows what was dropped on it;
//                                        asks for "/dragenter" when a drag
//                                        first enters it (so does busy-dragover)
//                        busy-dragover   "/" keeps its web process busy for
//                                        1.5 s in every dragover
//                        never-ready     the health check is never answered
//                                        with success: the loading page stays
//                        download-long-name  like download-attachment, the
//                                        file named with 1,000 bytes
//                        download-flood  "/" asks for 500 downloads at once,
//                                        from 100 loopback addresses
//                        print-dialog    "/" opens the print dialog once shown
//                        alert-dialog    "/" shows an alert once shown, right
//                                        after asking for "/alerting"
//                        plain           "/" sets no colours of its own
//                        download-link   "/" follows a link with a download
//                                        attribute to "/file" once shown
//                        download-attachment  "/" goes to "/attachment" once
//                                        shown, a Content-Disposition:
//                                        attachment answer named "data.bin"
//                        download-cut    like download-attachment, but the
//                                        answer stops halfway, and the
//                                        connection is closed after
//                                        HELPER_SERVICE_HOLD_SECONDS (3)
//                        stored-state    "/" reads back what an earlier run of
//                                        it stored in local storage, IndexedDB
//                                        and a cookie with a lifetime, stores
//                                        it anew and shows what it read in its
//                                        title once everything is written
//                        browser-keys    every page counts its loads in session
//                                        storage, lists the keys it saw, and
//                                        holds "needle" twice (#a, #b); pages
//                                        under "/keep" prevent every key's
//                                        default; "g" goes on to
//                                        "<path>/second", "o" opens
//                                        "<path>/opened" in a new window
//                        new-windows     "/" has five links, 80 pixels high
//                                        each from the top: "_blank" to
//                                        "/opened", to "/opened?close", a
//                                        button that calls window.open
//                                        "/opened?scripted", "_blank" to
//                                        another loopback host and to mailto:;
//                                        it also calls window.open unasked and
//                                        asks for "/unasked-result?<refused>";
//                                        "/opened" asks for
//                                        "/seen?opener=<set>&<query>", calls
//                                        the bridge and, with "?close", closes
//                                        itself 1.5 seconds later
//                        unsaved         "/" asks for "/beforeunload" and asks
//                                        the user to stay in its beforeunload
//                        hung-unload     "/" keeps its web process busy for 6 s
//                                        in its beforeunload
//                        late-paint      "/" has an empty body and sets no
//                                        colours; 2 s after it loaded it asks
//                                        for "/painting" and then shows text
//                        blank           "/" has an empty body, sets no
//                                        colours and never shows anything
//                        download-gzip   like download-attachment, sent with
//                                        Content-Encoding: gzip, stored
//                                        uncompressed, so that the announced
//                                        length exceeds the file's
//
// Every download is kPayloadSize bytes of payload_byte(i).
//   HELPER_SERVICE_LOG   file to append "request <method> <target>" lines to
//
// Every request is logged, so a test sees from outside whether a page's
// script ran (it would have fetched "/pwned").

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostile_pages.h"
#include "listen_socket.h"

namespace {

using namespace hostile_pages;

int g_log = -1;

void record(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(g_log, text.data(), text.size());
}

void send_all(int client, const std::string& bytes) { (void)!write(client, bytes.data(), bytes.size()); }

void respond(int client, const std::string& status, const std::string& headers, const std::string& body) {
  send_all(client, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n" + headers + "\r\n" + body);
}

void html(int client, const std::string& body) { respond(client, "200 OK", "Content-Type: text/html\r\n", body); }

std::string with_port(std::string text, int port) {
  for (auto at = text.find("PORT"); at != std::string::npos; at = text.find("PORT")) {
    text.replace(at, 4, std::to_string(port));
  }
  return text;
}

constexpr std::size_t kPayloadSize = 200000;

std::string payload(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return bytes;
}

// `bytes` in gzip's format, without compression (as a service sends a file
// that does not compress: the encoded form is a little longer).
std::string gzip_stored(const std::string& bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_NO_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

enum class Delivery { Whole, Cut, Gzip };

void download(int client, const std::string& headers, Delivery delivery) {
  const std::string body = delivery == Delivery::Gzip ? gzip_stored(payload(kPayloadSize)) : payload(kPayloadSize);
  const std::string encoding = delivery == Delivery::Gzip ? "Content-Encoding: gzip\r\n" : "";
  send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n" + encoding + headers +
                       "\r\n");
  if (delivery != Delivery::Cut) return send_all(client, body);
  send_all(client, body.substr(0, body.size() / 2));
  const char* hold = std::getenv("HELPER_SERVICE_HOLD_SECONDS");
  usleep(static_cast<useconds_t>((hold ? std::atof(hold) : 3.0) * 1e6));
}

const char kAttachment[] = "Content-Disposition: attachment; filename=\"data.bin\"\r\n";

void answer(int client, const std::string& mode, int port, int& root_requests) {
  const std::string head = test_support::read_request_head(client);
  const std::string line = head.substr(0, head.find('\r'));
  const auto first_space = line.find(' ');
  const std::string target = line.substr(first_space + 1, line.rfind(' ') - first_space - 1);
  record("request " + line.substr(0, first_space) + " " + target);

  if (target == "/api/healthz") {
    if (mode == "never-ready") return respond(client, "503 Service Unavailable", "", "starting");
    return respond(client, "200 OK", "", "ok");
  }
  if (target == "/") ++root_requests;
  if (mode == "redirect-local" && target == "/") {
    if (const char* hold = std::getenv("HELPER_SERVICE_HOLD_SECONDS")) {
      usleep(static_cast<useconds_t>(std::atof(hold) * 1e6));
    }
    return respond(client, "302 Found", "Location: plimsar://localhost/" + with_port(kMarkup, port) + "\r\n", "");
  }
  if (mode == "break-later" && target == "/broken") return;  // closed without a word
  if (mode == "break-later" && target == "/" && root_requests == 1) {
    return html(client, "<!doctype html><title>first</title><p>about to break</p>"
                        "<script>setTimeout(() => location.assign('/broken'), 300)</script>");
  }
  if (mode == "drop-target" && target == "/") return html(client, kDropTargetPage);
  if (mode == "busy-dragover" && target == "/") return html(client, kBusyDragoverPage);
  if (mode == "stored-state" && target == "/") return html(client, kStoredStatePage);
  if (mode == "unsaved" && target == "/") {
    return html(client, "<!doctype html><title>unsaved</title><p>unsaved work</p><script>"
                        "addEventListener('beforeunload', (e) => { fetch('/beforeunload', { keepalive: true });"
                        " e.preventDefault(); e.returnValue = ''; });</script>");
  }
  if (mode == "hung-unload" && target == "/") {
    // Busy for 6 s, twice the shell's bound, and no longer: the web process
    // then goes, and burns no core for the tests that follow. (A page may not
    // block in a synchronous request while it is being left.)
    return html(client, "<!doctype html><title>hung</title><p>hung page</p><script>"
                        "addEventListener('beforeunload', () => { const until = Date.now() + 6000;"
                        " while (Date.now() < until) {} });</script>");
  }
  if (mode == "new-windows" && target == "/") return html(client, with_port(kOpenerPage, port));
  if (mode == "new-windows" && target.starts_with("/opened")) return html(client, kOpenedPage);
  if (mode == "browser-keys" && target != "/favicon.ico") return html(client, kBrowserKeysPage);
  if (mode == "download-flood" && target == "/") {
    return html(client, with_port(R"(<!doctype html><title>flood</title><p>flooding</p><script>
setTimeout(() => { for (let i = 0; i < 500; ++i) {
  const frame = document.createElement('iframe');
  frame.src = 'http://127.0.0.' + (2 + i % 100) + ':PORT/attachment?n=' + i;
  frame.style.display = 'none';
  document.body.appendChild(frame);
} }, 300);
</script>)", port));
  }
  if (mode == "print-dialog" && target == "/") {
    return html(client, "<!doctype html><title>print</title><p>printing</p>"
                        "<script>setTimeout(() => print(), 300)</script>");
  }
  if (mode == "alert-dialog" && target == "/") {
    return html(client, "<!doctype html><title>alert</title><p>alerting</p>"
                        "<script>setTimeout(() => fetch('/alerting').then(() => alert('hello')), 300)</script>");
  }
  if (mode.starts_with("download-") && target == "/" && root_requests == 1) {
    const std::string go = mode == "download-link" ? "document.getElementById('link').click()"
                                                   : "location.assign('/attachment')";
    return html(client, "<!doctype html><title>downloads</title><a id=link href=/file download=report.bin>file</a>"
                        "<script>setTimeout(() => " + go + ", 300)</script>");
  }
  if (target == "/file") return download(client, "", Delivery::Whole);
  if (target == "/attachment" || target.starts_with("/attachment?")) {
    const Delivery delivery =
        mode == "download-cut" ? Delivery::Cut : mode == "download-gzip" ? Delivery::Gzip : Delivery::Whole;
    if (mode == "download-long-name") {
      return download(client, "Content-Disposition: attachment; filename=\"" + std::string(996, 'n') + ".bin\"\r\n",
                      delivery);
    }
    return download(client, kAttachment, delivery);
  }
  if (mode == "plain" && target == "/") return html(client, "<!doctype html><title>plain</title><p>plain page</p>");
  if (mode == "blank" && target == "/") return html(client, "<!doctype html><title>blank</title><body>");
  if (mode == "late-paint" && target == "/") {
    // As a web application that builds its page by script: nothing to paint
    // until its scripts have run.
    return html(client, "<!doctype html><title>late</title><body><script>setTimeout(() => fetch('/painting')"
                        ".then(() => { document.body.textContent = 'painted at last'; }), 2000)</script>");
  }
  html(client, "<!doctype html><title>hostile service</title><p>hostile service page</p>");
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away mid-answer (a refused download) ends only that answer.
  std::signal(SIGPIPE, SIG_IGN);
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }
  const char* mode = std::getenv("HELPER_SERVICE_MODE");
  const char* log = std::getenv("HELPER_SERVICE_LOG");
  g_log = open(log ? log : "/dev/null", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  record("argv --port " + std::to_string(port));
  const int listener = test_support::listen_on_any_address(port);
  if (listener < 0) {
    std::perror("hostile_service: listen");
    return 3;
  }
  int root_requests = 0;
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client, mode ? mode : "", port, root_requests);
    close(client);
  }
}
