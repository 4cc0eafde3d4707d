/*
 * Shows reports in a web engine view and renders them to PDF. HTML is served from memory through a
 * custom URL scheme, with one document per owning view under a fresh path on each load. Load
 * tracking holds scroll and direction requests until the newest load ends. Each finished load then
 * measures how wide the content reaches before it emits documentComplete. renderPdf first runs the
 * page-fitting script in its own script world. It prints only when the script does not refuse the
 * layout, and it hands the result to the caller through a callback keyed by the PDF's path.
 */
#include "app/qt/report_browser.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/report_core.h"
#include "platform/code_page_names.h"

namespace paginor {

namespace {

// The scheme must be registered through registerScheme before any web engine profile is created,
// as QWebEngineUrlScheme requires.
constexpr char kScheme[] = "paginor-mem";
// Zoom steps by index. Index 2 is the unscaled factor, which zoomStep starts from.
constexpr double kZoomFactors[] = {0.75, 0.875, 1.0, 1.25, 1.5};
// CSS pixels per millimetre: 96 px per inch divided by 25.4 mm per inch, about 3.78.
constexpr double kPixelsPerMm = 96 / 25.4;
// Kept off the printable area's edges so that rounding never pushes a sheet onto a second one.
constexpr int kSheetSlackPx = 2;

// Lays a document built for printing (its pages begin with the print-page mark) out on sheets of
// the printable area's size, each page beginning a sheet of its own. Print-only styles are made
// to apply and screen-only ones not first, so that each page is measured as it prints. A page
// that fits one sheet at floor or more of its size is scaled down onto it, keeping its aspect
// and never enlarged, and cut off before any further sheet; a longer page is fitted to the
// sheet's width and goes on over as many sheets as it takes. Its boxes placed at fixed spots
// are cut into sheets between them; flowing content is broken by printing, which moves lines
// and table rows whole to the next sheet. Breaks a page asks for inside itself are dropped.
// With markPrefix, the sheet each page begins on carries an empty link to markPrefix and the
// page's index. Answers null when the document holds no marked pages, else the sheets each page
// takes and whether it was laid out: not when all pages would take more than maxSheets.
constexpr char kFitPagesScript[] = R"JS(
(function (mark, width, height, floor, maxSheets, markPrefix) {
  var body = document.body;
  if (!body) return null;
  var otherMedia = /^(screen|tv|projection|handheld|speech|aural|braille|embossed|tty)$/i;
  var printMedia = function (text) {
    if (!text || !/\S/.test(text)) return text;
    return text.split(',').map(function (query) {
      var m = /^\s*(not\s+|only\s+)?([a-z-]+)(.*)$/i.exec(query);
      if (!m || m[2].toLowerCase() === 'and') return query;
      var negated = !!m[1] && m[1].trim().toLowerCase() === 'not';
      var type = m[2].toLowerCase();
      if (type === 'print') return (negated ? 'not ' : '') + 'all' + m[3];
      if (!otherMedia.test(type)) return query;
      return negated ? 'all' : 'not all';
    }).join(', ');
  };
  var readable = function (sheet) {
    try { return sheet.cssRules !== null; } catch (e) { return false; }
  };
  // A style sheet from a file keeps its rules to itself: one with media rules is read and put
  // in its place, its addresses made absolute. Sheets from the web are not waited for.
  Array.prototype.slice.call(document.querySelectorAll('link')).forEach(function (link) {
    if (!/(^|\s)stylesheet(\s|$)/i.test(link.rel) || !/^file:/i.test(link.href) ||
        !link.sheet || readable(link.sheet)) return;
    var text = null;
    try {
      var request = new XMLHttpRequest();
      request.open('GET', link.href, false);
      request.send();
      if (request.status === 200 || request.status === 0) text = request.responseText;
    } catch (e) {}
    if (!text || !/@media|@page/i.test(text) || /@import/i.test(text)) return;
    var base = link.href;
    text = text.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/gi, function (all, quote, address) {
      try { return 'url("' + new URL(address, base).href + '")'; } catch (e) { return all; }
    });
    var inlined = document.createElement('style');
    inlined.textContent = text;
    if (link.media) inlined.media = link.media;
    link.parentNode.insertBefore(inlined, link);
    link.parentNode.removeChild(link);
  });
  // The sheet is the one the user chose: a report's own page size and margins would print on
  // another paper than the printer is given, and another than the pages were measured for.
  var rewrite = function (rules, holder) {
    for (var i = rules.length - 1; i >= 0; --i) {
      if (rules[i].type === CSSRule.PAGE_RULE) holder.deleteRule(i);
    }
    for (var i = 0; i < rules.length; ++i) {
      var rule = rules[i];
      if (rule.media && rule.media.mediaText)
        rule.media.mediaText = printMedia(rule.media.mediaText);
      if (rule.cssRules) rewrite(rule.cssRules, rule);
      if (rule.styleSheet && readable(rule.styleSheet))
        rewrite(rule.styleSheet.cssRules, rule.styleSheet);
    }
  };
  Array.prototype.slice.call(document.querySelectorAll('style, link')).forEach(function (e) {
    if (e.media) e.media = printMedia(e.media);
  });
  for (var s = 0; s < document.styleSheets.length; ++s) {
    var sheet = document.styleSheets[s];
    if (readable(sheet)) rewrite(sheet.cssRules, sheet);
  }

  var marks = [];
  var walker = document.createTreeWalker(body, NodeFilter.SHOW_COMMENT);
  while (walker.nextNode()) {
    if (walker.currentNode.data === mark) marks.push(walker.currentNode);
  }
  if (marks.length === 0) return null;
  var ranges = marks.map(function (m, k) {
    var range = document.createRange();
    if (k === 0) range.setStart(body, 0); else range.setStartAfter(m);
    if (k + 1 < marks.length) range.setEndBefore(marks[k + 1]);
    else range.setEnd(body, body.childNodes.length);
    return range;
  });
  var contents = ranges.map(function (range) { return range.extractContents(); });
  while (body.firstChild) body.removeChild(body.firstChild);
  var style = document.createElement('style');
  style.textContent =
    '.paginor-sheet, .paginor-sheet * { break-before: auto !important;' +
    ' break-after: auto !important; break-inside: auto !important;' +
    ' page-break-before: auto !important; page-break-after: auto !important;' +
    ' page-break-inside: auto !important } @page { size: auto !important }' +
    ' .paginor-sheet.paginor-next { break-after: page !important;' +
    ' page-break-after: always !important }';
  (document.head || body).appendChild(style);
  body.style.margin = '0';
  body.style.padding = '0';
  // A sheet is an inline block, which printing never splits, in a block that carries the
  // break to the next sheet.
  var newSheet = function (before) {
    var holder = document.createElement('div');
    holder.className = 'paginor-sheet paginor-next';
    holder.style.cssText = 'margin:0;padding:0;border:0';
    var sheet = document.createElement('div');
    sheet.style.cssText = 'display:inline-block;vertical-align:top;position:relative;' +
      'overflow:hidden;margin:0;padding:0;border:0;width:' + width + 'px;height:' + height + 'px';
    var page = document.createElement('div');
    page.style.cssText = 'position:relative;display:flow-root;margin:0;padding:0;border:0;' +
      'transform-origin:0 0;width:' + width + 'px';
    sheet.appendChild(page);
    holder.appendChild(sheet);
    body.insertBefore(holder, before);
    return page;
  };
  var pages = contents.map(function (content) {
    var page = newSheet(null);
    page.appendChild(content);
    return page;
  });
  // What each page would take, from its height alone: a document far too large is refused
  // before every one of its elements is asked for its box, which takes the renderer longer
  // and more memory than it has for such a document.
  var sum = function (list) { return list.reduce(function (a, b) { return a + b; }, 0); };
  var estimate = pages.map(function (page) {
    var w = Math.max(page.scrollWidth, 1), h = page.scrollHeight;
    var across = Math.min(1, width / w);
    return Math.min(across, height / Math.max(h, 1)) >= floor ? 1 :
      Math.max(1, Math.ceil(h * across / height));
  });
  if (sum(estimate) > maxSheets) return { sheets: estimate, printed: false };
  var extentOf = function (page) {
    var origin = page.getBoundingClientRect();
    var box = null;
    var add = function (r) {
      if (r.width <= 0 && r.height <= 0) return;
      if (!box) { box = { l: r.left, t: r.top, r: r.right, b: r.bottom }; return; }
      box.l = Math.min(box.l, r.left);
      box.t = Math.min(box.t, r.top);
      box.r = Math.max(box.r, r.right);
      box.b = Math.max(box.b, r.bottom);
    };
    var range = document.createRange();
    range.selectNodeContents(page);
    var rects = range.getClientRects();
    for (var i = 0; i < rects.length; ++i) add(rects[i]);
    var all = page.getElementsByTagName('*');
    for (var j = 0; j < all.length; ++j) add(all[j].getBoundingClientRect());
    if (!box) return null;
    var x = Math.min(0, box.l - origin.left);
    var y = box.t - origin.top;
    return { x: x, y: y, w: box.r - origin.left - x, h: box.b - origin.top - y };
  };
  var extents = pages.map(extentOf);
  var fits = extents.map(function (e) {
    return e ? Math.min(1, width / e.w, height / e.h) : 1;
  });
  var scales = extents.map(function (e, k) {
    return fits[k] >= floor ? fits[k] : Math.min(1, width / e.w);
  });
  var needed = extents.map(function (e, k) {
    return fits[k] >= floor ? 1 : Math.max(1, Math.ceil(e.h * scales[k] / height));
  });
  var total = function () { return sum(needed); };
  if (total() > maxSheets) return { sheets: needed, printed: false };

  var skipped = /^(STYLE|SCRIPT|LINK|META|TITLE|BASE|NOSCRIPT|TEMPLATE)$/;
  var shown = function (node) {
    return node.nodeType === Node.ELEMENT_NODE && !skipped.test(node.tagName) &&
      getComputedStyle(node).display !== 'none';
  };
  // A page whose content is all boxes placed at fixed spots.
  var placed = function (page) {
    var found = false;
    for (var node = page.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === Node.TEXT_NODE && /\S/.test(node.data)) return false;
      if (!shown(node)) continue;
      var position = getComputedStyle(node).position;
      if (position !== 'absolute' && position !== 'fixed') return false;
      found = true;
    }
    return found;
  };
  var spanOf = function (node, origin) {
    var r = node.getBoundingClientRect();
    var top = r.top, bottom = r.bottom;
    var range = document.createRange();
    range.selectNodeContents(node);
    var rects = range.getClientRects();
    for (var i = 0; i < rects.length; ++i) {
      if (rects[i].width <= 0 && rects[i].height <= 0) continue;
      top = Math.min(top, rects[i].top);
      bottom = Math.max(bottom, rects[i].bottom);
    }
    return { node: node, top: top - origin.top, bottom: bottom - origin.top };
  };
  // Each cut lies as low on its sheet as it can in a gap between boxes, or through the top of a
  // box that reaches up into the one before it: a line's box holds room above its glyphs, never
  // below them. Boxes taller than a sheet are cut anyway, so cuts fall between the others;
  // where no gap is found the sheet is full.
  var edgeOf = function (b) { return Math.max(0.5, Math.min(3, (b.bottom - b.top) * 0.15)); };
  var crosses = function (b, cut) {
    return b.top < cut - edgeOf(b) && b.bottom > cut + 0.5;
  };
  var cutsOf = function (boxes, start, end, step) {
    var cuts = [start];
    while (cuts[cuts.length - 1] + step < end - 0.5) {
      var last = cuts[cuts.length - 1];
      var limit = last + step;
      var near = boxes.filter(function (b) {
        return b.bottom - b.top < step && b.bottom > last && b.top < limit;
      });
      var candidates = [limit];
      near.forEach(function (b) {
        if (b.top > last + 0.5 && b.top < limit) candidates.push(b.top);
        if (b.bottom > last + 0.5 && b.bottom < limit) candidates.push(b.bottom);
      });
      candidates.sort(function (a, b) { return b - a; });
      var cut = limit;
      for (var c = 0; c < candidates.length; ++c) {
        var at = candidates[c];
        if (!near.some(function (b) { return crosses(b, at); })) { cut = at; break; }
      }
      cuts.push(cut);
    }
    return cuts;
  };
  var split = pages.map(function (page, k) {
    if (fits[k] >= floor || !placed(page)) return null;
    var e = extents[k];
    var origin = page.getBoundingClientRect();
    var boxes = [];
    for (var node = page.firstChild; node; node = node.nextSibling) {
      if (shown(node)) boxes.push(spanOf(node, origin));
    }
    var cuts = cutsOf(boxes, e.y, e.y + e.h, height / scales[k]);
    needed[k] = cuts.length;
    return { boxes: boxes, cuts: cuts };
  });
  if (total() > maxSheets) return { sheets: needed, printed: false };

  pages.forEach(function (page, k) {
    var e = extents[k];
    var sheet = page.parentNode;
    var next = sheet.parentNode.nextSibling;
    if (e && fits[k] >= floor) {
      page.style.transform = 'scale(' + fits[k] + ') translate(' + (-e.x) + 'px,' + (-e.y) + 'px)';
    } else if (split[k]) {
      // Each box goes to the sheet its top is on, and a copy to each further one it reaches.
      var cuts = split[k].cuts;
      var parts = [page];
      for (var j = 1; j < cuts.length; ++j) parts.push(newSheet(next));
      split[k].boxes.forEach(function (b) {
        var j = 0;
        while (j + 1 < cuts.length && cuts[j + 1] <= b.top + edgeOf(b)) ++j;
        if (j > 0) parts[j].appendChild(b.node);
        for (var m = j + 1; m < cuts.length && b.bottom > cuts[m] + 0.5; ++m)
          parts[m].appendChild(b.node.cloneNode(true));
      });
      parts.forEach(function (part, j) {
        part.style.transform = 'scale(' + scales[k] + ') translate(' + (-e.x) + 'px,' +
          (-cuts[j]) + 'px)';
      });
    } else if (e) {
      // Zoom, unlike a transform, lays the page out at its printed size, so that printing
      // breaks it between lines.
      var scale = scales[k];
      sheet.style.cssText = 'display:flow-root;position:relative;margin:0;padding:0;border:0';
      page.style.cssText = 'position:relative;display:flow-root;padding:0;border:0;' +
        'zoom:' + scale + ';width:' + (width / scale) + 'px;' +
        'margin:' + (-e.y) + 'px 0 0 ' + (-e.x) + 'px';
      // Lines and rows print a little shorter zoomed than measured, so a height given to a
      // zoomed page leaves blank sheets after them. It is given only where printing would
      // otherwise cut the page short: unzoomed, or with a row or picture taller than a sheet,
      // or with content placed below the flow.
      var zoomed = extentOf(page);
      var bottom = zoomed ? zoomed.y + zoomed.h : e.y + e.h;
      var tall = scale >= 1;
      var solid = page.querySelectorAll('tr, img, svg, canvas, video, iframe, object, embed');
      for (var t = 0; !tall && t < solid.length; ++t)
        tall = solid[t].getBoundingClientRect().height > height / scale;
      if (tall || bottom > page.getBoundingClientRect().height + 1)
        page.style.height = bottom + 'px';
      needed[k] = Math.max(1, Math.ceil((bottom - e.y) * scale / height));
    }
    if (markPrefix) {
      var link = document.createElement('a');
      link.href = markPrefix + k;
      link.style.cssText = 'position:absolute;left:0;top:0;width:1px;height:1px;' +
        'margin:0;padding:0;border:0';
      sheet.appendChild(link);
    }
  });
  body.lastChild.className = 'paginor-sheet';
  return { sheets: needed, printed: true };
})
)JS";

// The right edge of the body's content, from its top-level boxes: cheap on a long page.
constexpr char kContentWidthScript[] = R"JS(
(function () {
  var body = document.body;
  if (!body) return 0;
  var left = body.getBoundingClientRect().left, right = 0;
  for (var node = body.firstElementChild; node; node = node.nextElementSibling) {
    var r = node.getBoundingClientRect();
    if (r.width > 0) right = Math.max(right, r.right - left);
  }
  return right;
})()
)JS";

}  // namespace

// There is one handler per profile, found as a direct child of it. On the first call it is created
// with the profile as its parent, so the profile owns it, and it is installed for the scheme.
MemoryPageHandler* MemoryPageHandler::of(QWebEngineProfile* profile) {
    auto* handler = profile->findChild<MemoryPageHandler*>(QString(), Qt::FindDirectChildrenOnly);
    if (handler == nullptr) {
        handler = new MemoryPageHandler(profile);
        profile->installUrlSchemeHandler(kScheme, handler);
    }
    return handler;
}

// Each owner keeps only one document. Storing again replaces the HTML and moves it to a new path,
// for example from /page/1 to /page/2. After that, requests for the old path fail in
// requestStarted.
QUrl MemoryPageHandler::store(const QObject* owner, QByteArray html, QByteArray mimeType) {
    // A new address for every document, so that no cached copy of an earlier page is shown.
    Document& document = m_documents[owner];
    document.path = QStringLiteral("/page/%1").arg(++m_serial);
    document.html = std::move(html);
    document.mimeType = std::move(mimeType);
    QUrl url;
    url.setScheme(kScheme);
    url.setPath(document.path);
    return url;
}

// After this, the owner's path no longer resolves, and any request for it fails as not found.
void MemoryPageHandler::forget(const QObject* owner) {
    m_documents.erase(owner);
}

// Finds the document by comparing the requested path with every stored path. The serial number
// keeps paths unique, so at most one entry can match.
void MemoryPageHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QString path = job->requestUrl().path();
    const auto shown =
        std::find_if(m_documents.begin(), m_documents.end(),
                     [&path](const auto& entry) { return entry.second.path == path; });
    // This covers paths that were replaced or forgotten, and paths that were never stored.
    if (shown == m_documents.end()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer is parented to the job, so it is freed with the job once the reply has been read.
    auto* buffer = new QBuffer(job);
    buffer->setData(shown->second.html);
    buffer->open(QIODevice::ReadOnly);
    job->reply(shown->second.mimeType, buffer);
}

// Path syntax gives addresses with no host, for example paginor-mem:/page/3. The local flags let
// pages from this scheme load file URLs, such as a report's style sheets.
void ReportBrowser::registerScheme() {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Reports are loaded from memory, but they still reach local files and the web. The fit script
// also reads local style sheets with XMLHttpRequest, which needs file access.
ReportBrowser::ReportBrowser(QWidget* parent) : QWebEngineView(parent) {
    m_handler = MemoryPageHandler::of(page()->profile());
    QWebEngineSettings* settings = page()->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    // Reports have no context menu of their own.
    setContextMenuPolicy(Qt::NoContextMenu);
    // A started load records its URL as the newest, so ends of loads it replaced can be told
    // apart.
    connect(page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                    m_loading = true;
                    m_latest = info.url();
                    return;
                }
                // A load given up for a newer one ends too: only the newest one's end counts,
                // so that a print armed meanwhile waits for the document it prints.
                const bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
                // Only a failed end for some other URL is ignored. Any successful end, and a
                // failure of the newest URL, finishes loading.
                if (!ok && !m_latest.isEmpty() && info.url() != m_latest)
                    return;
                onLoadFinished(ok);
            });
    // Results are matched to renderPdf calls by output path, and paths it did not start are
    // ignored. The callback is moved out and erased before it runs, so it may start another render
    // to the same path.
    connect(page(), &QWebEnginePage::pdfPrintingFinished, this,
            [this](const QString& path, bool ok) {
                auto it = m_pdfDone.find(path);
                if (it == m_pdfDone.end())
                    return;
                auto done = std::move(it->second);
                m_pdfDone.erase(it);
                PdfRenderResult result;
                result.ok = ok;
                done(result);
            });
    // Only an abnormal end of the renderer, such as a crash or a kill, is reported. A normal
    // termination is not.
    connect(page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    emit renderProcessGone();
            });
}

// m_alive is shared with every pending script callback, which each hold their own copy. Setting it
// false makes those callbacks return without touching this object.
ReportBrowser::~ReportBrowser() {
    // The page answers scripts still running as it goes, after this part of the object.
    *m_alive = false;
    if (m_handler) {
        m_handler->forget(this);
    }
}

// The PDF is written in two stages. The fit script runs first, and if it refuses the layout, done
// gets the sheet counts at once. Otherwise printToPdf starts, and done is called from the
// pdfPrintingFinished handler with the outcome.
void ReportBrowser::renderPdf(const std::string& path, const PdfPageLayout& layout,
                              bool markPageStarts,
                              std::function<void(const PdfRenderResult&)> done) {
    // Qt takes the paper upright and turns it by the orientation.
    const QSizeF upright(std::min(layout.width, layout.height),
                         std::max(layout.width, layout.height));
    // For example, a 297 by 210 mm landscape sheet becomes an upright 210 by 297 page with
    // Landscape orientation, and the margins are taken in millimetres.
    const QPageLayout pageLayout(QPageSize(upright, QPageSize::Millimeter),
                                 layout.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                 QMarginsF(layout.left, layout.top, layout.right, layout.bottom),
                                 QPageLayout::Millimeter);
    const QString file = QString::fromStdString(path);
    // Gives the printable extent in whole pixels, less the slack, and never less than 1. For
    // example, 210 mm with 10 mm margins gives 190 mm, which is 718.1 px; that floors to 718, and
    // taking off 2 leaves 716.
    const auto printable = [](double size, double before, double after) {
        return std::max(1, static_cast<int>(std::floor((size - before - after) * kPixelsPerMm)) -
                               kSheetSlackPx);
    };
    // The arguments follow the script's parameter order: mark, width, height, floor, maxSheets,
    // markPrefix. The mark drops its first four and last three characters, leaving the text the
    // script compares with each comment node's data. Without page-start marks the prefix is empty,
    // and the script adds no links.
    const QString script =
        QString::fromLatin1(kFitPagesScript) +
        QStringLiteral("('%1', %2, %3, %4, %5, '%6')")
            .arg(QString::fromLatin1(CReportCore::kPrintPageMark).mid(4).chopped(3))
            .arg(printable(layout.width, layout.left, layout.right))
            .arg(printable(layout.height, layout.top, layout.bottom))
            .arg(kReadableScale)
            .arg(kMaxPrintSheets)
            .arg(markPageStarts ? QString::fromLatin1(kPageStartLink) : QString());
    // The script works in a world of its own: the report's scripts cannot disturb it.
    page()->runJavaScript(
        script, QWebEngineScript::ApplicationWorld,
        [this, alive = m_alive, file, pageLayout,
         done = std::move(done)](const QVariant& laidOut) mutable {
            // This skips the work if the browser was destroyed while the script ran.
            if (!*alive)
                return;
            // When the document has no marked pages, the script answers null, and the map is
            // empty. With no "printed" key, the page is then printed as it stands.
            const QVariantMap result = laidOut.toMap();
            if (result.contains(QStringLiteral("printed")) &&
                !result.value(QStringLiteral("printed")).toBool()) {
                // A refused layout reports how many sheets each page would take, from the estimate
                // or from the measured boxes, depending on which check refused it.
                PdfRenderResult tooLarge;
                for (const QVariant& sheets : result.value(QStringLiteral("sheets")).toList())
                    tooLarge.sheetsNeeded.push_back(sheets.toInt());
                done(tooLarge);
                return;
            }
            // The callback is kept under the file path so that the pdfPrintingFinished handler can
            // find it.
            m_pdfDone[file] = std::move(done);
            page()->printToPdf(file, pageLayout);
        });
}

// The MIME type gains a charset only when the code page has a known name; otherwise it is plain
// text/html.
void ReportBrowser::loadHtml(std::string html, int codePage) {
    QByteArray mimeType = "text/html";
    const std::string charset = charsetNameOfCodePage(codePage);
    if (!charset.empty()) {
        mimeType += ";charset=" + QByteArray::fromStdString(charset);
    }
    // If the handler is not yet set, it is fetched again from the profile before storing.
    if (!m_handler) {
        m_handler = MemoryPageHandler::of(page()->profile());
    }
    const QUrl url = m_handler->store(
        this, QByteArray(html.data(), static_cast<qsizetype>(html.size())), mimeType);
    // Requests made for the previous document are dropped. Setting the newest URL before load
    // means a failed end of an earlier load cannot end this one.
    m_pendingScroll.reset();
    m_pendingDirection.reset();
    m_loading = true;
    m_latest = url;
    load(url);
}

// fromUserInput turns a plain path or host name into a full URL. Pending requests are dropped, as
// in loadHtml.
void ReportBrowser::navigate(const std::string& url) {
    m_pendingScroll.reset();
    m_pendingDirection.reset();
    m_loading = true;
    m_latest = QUrl::fromUserInput(QString::fromStdString(url));
    load(m_latest);
}

// The page's fractional scroll offsets are rounded to the nearest whole pixel.
void ReportBrowser::scrollPosition(int& top, int& left) const {
    const QPointF position = page()->scrollPosition();
    top = static_cast<int>(std::lround(position.y()));
    left = static_cast<int>(std::lround(position.x()));
}

// The point is stored as x equals left and y equals top. It is applied now when no load is
// running; otherwise it is applied when the load ends, and a later call replaces an earlier one.
void ReportBrowser::setScrollPosition(int top, int left) {
    m_pendingScroll = QPointF(left, top);
    if (!m_loading) {
        applyPending();
    }
}

// This is held like a scroll request and applied with it, in one script.
void ReportBrowser::setDirection(bool rightToLeft) {
    m_pendingDirection = rightToLeft;
    if (!m_loading) {
        applyPending();
    }
}

int ReportBrowser::zoomStep() const {
    const double factor = zoomFactor();
    int best = 2;
    for (int i = 0; i < static_cast<int>(std::size(kZoomFactors)); ++i) {
        if (std::abs(kZoomFactors[i] - factor) < std::abs(kZoomFactors[best] - factor)) {
            best = i;
        }
    }
    return best;
}

// Out-of-range steps are clamped, so 9 selects step 4, which is 1.5, and -1 selects step 0.
void ReportBrowser::setZoomStep(int step) {
    setZoomFactor(kZoomFactors[std::clamp(step, 0, static_cast<int>(std::size(kZoomFactors)) - 1)]);
}

// Direction and scroll go in one script, with the direction set first. Both are cleared before the
// script runs, so a later call does not apply them again.
void ReportBrowser::applyPending() {
    QString script;
    if (m_pendingDirection) {
        script += QStringLiteral("document.documentElement.dir='%1';")
                      .arg(*m_pendingDirection ? "rtl" : "ltr");
    }
    if (m_pendingScroll) {
        script += QStringLiteral("window.scrollTo(%1,%2);")
                      .arg(m_pendingScroll->x())
                      .arg(m_pendingScroll->y());
    }
    m_pendingDirection.reset();
    m_pendingScroll.reset();
    if (!script.isEmpty()) {
        page()->runJavaScript(script);
    }
}

// After a failed load, pending requests stay held, but loading is over. The next setScrollPosition
// or setDirection therefore applies everything at once.
void ReportBrowser::onLoadFinished(bool ok) {
    m_loading = false;
    if (ok) {
        applyPending();
    }
    // Scripts run in order, so this one reports after the direction and scroll are applied. It
    // measures how far the content reaches across, which the print dialog compares with the
    // paper.
    const QUrl shown = url();
    // The width reads 0 until the measurement answers, and documentComplete is emitted only once
    // it has. The URL is taken at load end, so the signal names the document that finished.
    m_documentWidth = 0;
    page()->runJavaScript(QString::fromLatin1(kContentWidthScript),
                          [this, alive = m_alive, shown, ok](const QVariant& width) {
                              // If the browser is gone, the width is not stored, and no signal is
                              // emitted.
                              if (!*alive)
                                  return;
                              m_documentWidth = width.toDouble();
                              emit documentComplete(shown, ok);
                          });
}

}  // namespace paginor
