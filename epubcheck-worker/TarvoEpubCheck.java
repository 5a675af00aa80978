// EPUBCheck kept warm: one Java process checks one EPUB per request, so the validators' schemas
// are compiled once for the process instead of once per check.
//
// Requests and answers are JSON objects, one a line, on standard input and output:
//   {"epub": "/abs/book.epub", "raport": "/abs/raport.json"}  ->  {"ok": true} | {"blad": "..."}
// The report is the one EPUBCheck's own --json option writes, so the caller reads both the same way.
// EPUBCheck's own printing goes to standard error, which keeps standard output for the answers.

import com.adobe.epubcheck.api.EpubCheck;
import com.adobe.epubcheck.api.Report;
import com.adobe.epubcheck.reporting.CheckingReport;
import com.adobe.epubcheck.xml.XMLValidators;
import java.io.BufferedReader;
import java.io.File;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.Map;

public final class TarvoEpubCheck {
  private TarvoEpubCheck() {}

  public static void main(String[] args) throws Exception {
    PrintStream answers = new PrintStream(new FileOutputStream(FileDescriptor.out), true, "UTF-8");
    System.setOut(System.err);
    BufferedReader requests = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    warmUp();
    String line;
    while ((line = requests.readLine()) != null) {
      if (line.trim().isEmpty()) continue;
      String answer;
      try {
        Map<String, String> request = parseObject(line);
        String epub = request.get("epub");
        String report = request.get("raport");
        if (epub == null || report == null) throw new IllegalArgumentException("request without epub or raport");
        check(epub, report);
        answer = "{\"ok\":true}";
      } catch (Throwable t) {
        answer = "{\"blad\":" + quote(String.valueOf(t)) + "}";
      }
      answers.println(answer);
    }
  }

  // As the command line does with --json: initialise, validate, write the report.
  private static void check(String epub, String reportPath) {
    Report report = new CheckingReport(epub, reportPath);
    report.initialize();
    new EpubCheck(new File(epub), report).doValidate();
    report.generate();
  }

  // The schemas an EPUB 3 book is checked against, compiled side by side before the first request
  // (the first Schematron also brings up Saxon, so it goes first); any other is compiled when a
  // check first needs it.
  private static void warmUp() {
    try {
      XMLValidators.prefetch(Math.min(4, Runtime.getRuntime().availableProcessors()),
          XMLValidators.CONTAINER_30_RENDITIONS_SCH, XMLValidators.OPF_30_SCH, XMLValidators.XHTML_30_RNC,
          XMLValidators.NAV_30_RNC, XMLValidators.XHTML_30_SCH, XMLValidators.CONTAINER_30_RNC,
          XMLValidators.OPF_30_COLLECTION_MANIFEST_SCH, XMLValidators.OPF_30_COLLECTION_DO_SCH,
          XMLValidators.OPF_30_COLLECTION_DICT_SCH, XMLValidators.OPF_30_COLLECTION_IDX_SCH,
          XMLValidators.NAV_30_SCH, XMLValidators.OPF_30_COLLECTION_PREVIEW_SCH, XMLValidators.OPF_30_RNC);
    } catch (Throwable ignored) {
      // Only a head start: each check compiles what it still lacks.
    }
  }

  // A flat object of string values, the only shape a request has.
  static Map<String, String> parseObject(String s) {
    Map<String, String> out = new HashMap<>();
    int[] at = {skip(s, 0)};
    expect(s, at, '{');
    at[0] = skip(s, at[0]);
    if (at[0] < s.length() && s.charAt(at[0]) == '}') return out;
    while (true) {
      at[0] = skip(s, at[0]);
      String key = parseString(s, at);
      at[0] = skip(s, at[0]);
      expect(s, at, ':');
      at[0] = skip(s, at[0]);
      out.put(key, parseString(s, at));
      at[0] = skip(s, at[0]);
      if (at[0] < s.length() && s.charAt(at[0]) == ',') {
        at[0]++;
        continue;
      }
      expect(s, at, '}');
      return out;
    }
  }

  private static int skip(String s, int i) {
    while (i < s.length() && Character.isWhitespace(s.charAt(i))) i++;
    return i;
  }

  private static void expect(String s, int[] at, char c) {
    if (at[0] >= s.length() || s.charAt(at[0]) != c) throw new IllegalArgumentException("expected '" + c + "'");
    at[0]++;
  }

  private static String parseString(String s, int[] at) {
    expect(s, at, '"');
    StringBuilder b = new StringBuilder();
    while (at[0] < s.length()) {
      char c = s.charAt(at[0]++);
      if (c == '"') return b.toString();
      if (c != '\\') {
        b.append(c);
        continue;
      }
      if (at[0] >= s.length()) break;
      char e = s.charAt(at[0]++);
      switch (e) {
        case 'b': b.append('\b'); break;
        case 'f': b.append('\f'); break;
        case 'n': b.append('\n'); break;
        case 'r': b.append('\r'); break;
        case 't': b.append('\t'); break;
        case 'u':
          if (at[0] + 4 > s.length()) throw new IllegalArgumentException("short \\u escape");
          b.append((char) Integer.parseInt(s.substring(at[0], at[0] + 4), 16));
          at[0] += 4;
          break;
        default: b.append(e);
      }
    }
    throw new IllegalArgumentException("unterminated string");
  }

  static String quote(String s) {
    StringBuilder b = new StringBuilder("\"");
    for (int i = 0; i < s.length(); i++) {
      char c = s.charAt(i);
      if (c == '"' || c == '\\') b.append('\\').append(c);
      else if (c < 0x20) b.append(String.format("\\u%04x", (int) c));
      else b.append(c);
    }
    return b.append('"').toString();
  }
}
