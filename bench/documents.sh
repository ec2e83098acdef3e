#!/usr/bin/env bash
# The documents benchmark on a chosen set of real files from Debian's
# packages: installs the packages (about 100 MB to download, 240 MB
# installed, on Debian 12), then runs bench/documents.py on the files below
# and the mail in bench/fixtures, passing on its options (--ugrep, --runs N,
# --show N, --check).
#
# usage: bench/documents.sh ADDRSIEVE [OPTION...]
set -euo pipefail

here=$(dirname "$(realpath "$0")")
tool=$1
shift

packages=(
  # EPUB manuals
  debian-history live-manual-epub debmake-doc developers-reference debian-policy
  debian-edu-doc-en libmxml-dev
  # ODF: a manual, templates, examples and test files
  live-manual-odf python3-relatorio golang-github-gabriel-vasile-mimetype-dev
  whitedune-docs jfractionlab calligrawords-data
  # OOXML: test and template files
  xlsx2csv python3-docx fonts-texgyre-math
  # JARs (their Maven files name the developers), wheels, zips
  libasm-java libcommons-cli-java libcommons-codec-java libcommons-collections4-java
  libcommons-compress-java libcommons-csv-java libcommons-exec-java
  libcommons-fileupload-java libcommons-io-java libcommons-jxpath-java
  libcommons-lang3-java libcommons-logging-java libcommons-math3-java
  libcommons-net-java libcommons-pool2-java libcommons-validator-java libguava-java
  libhamcrest-java libjackson2-annotations-java libjackson2-core-java libjsoup-java
  junit4 libmail-java libslf4j-java
  python3-pip-whl python3-setuptools-whl python3-wheel-whl libpython3.11-testsuite
  # HTML with character references
  python3.11-doc
  # PDF and PDF.gz manuals, reference cards and test files (more of them in
  # packages above: debian-history, debmake-doc, developers-reference,
  # debian-edu-doc-en, debian-policy, fonts-texgyre-math)
  debian-reference-en maint-guide debian-faq debian-refcard live-manual-pdf
  docbook-xsl-doc-pdf libtasn1-doc bzip2-doc nettle-dev shared-mime-info fontconfig
  # mail: MIME test messages (libpython3.11-testsuite, above) and real ones
  golang-github-gatherstars-com-jwz-dev
  # pdftotext, for the reference text of PDFs and its timing; ugrep, for --ugrep
  poppler-utils ugrep
)
"$here/../scripts/install-deps.sh" "${packages[@]}"

python_html=/usr/share/doc/python3.11/html
mimetype=/usr/share/gocode/src/github.com/gabriel-vasile/mimetype/testdata
python_test=/usr/lib/python3.11/test
texgyre=/usr/share/texmf/doc/fonts/tex-gyre-math
files=(
  # EPUB
  '/usr/share/doc/debian-history/docs/project-history.*.epub'
  '/usr/share/doc/live-manual/epub/live-manual.*.epub'
  '/usr/share/doc/debmake-doc/debmake-doc.*.epub'
  /usr/share/developers-reference/developers-reference.epub
  /usr/share/doc/debian-policy/policy.epub
  '/usr/share/doc/debian-edu-doc-en/*.epub'
  /usr/share/doc/libmxml-dev/mxml.epub
  # ODF
  '/usr/share/doc/live-manual/odt/live-manual.*.odt'
  '/usr/share/doc/python3-relatorio/examples/*.od?'
  /usr/share/python3-relatorio/tests/test.odt
  "$mimetype/"'*.od[cfgpst]' "$mimetype/"'*.ot[gpst]'
  '/usr/share/doc/whitedune-docs/docs/german_workshop_documents/*.odt'
  '/usr/share/jfractionlab/templates/*.odt'
  '/usr/share/calligrawords/templates/Normal/.source/*.odt'
  # OOXML
  '/usr/share/doc/xlsx2csv/examples/test/*.xls[xm]'
  "$mimetype/"'*.docx' "$mimetype/"'*.pptx' "$mimetype/"'*.xlsx'
  /usr/lib/python3/dist-packages/docx/templates/default.docx
  '/usr/share/texmf/doc/fonts/tex-gyre-math/*.docx'
  # JAR/WHL/ZIP
  /usr/share/java/asm.jar /usr/share/java/commons-cli.jar /usr/share/java/commons-codec.jar
  /usr/share/java/commons-collections4.jar /usr/share/java/commons-compress.jar
  /usr/share/java/commons-csv.jar /usr/share/java/commons-exec.jar
  /usr/share/java/commons-fileupload.jar /usr/share/java/commons-io.jar
  /usr/share/java/commons-jxpath.jar /usr/share/java/commons-lang3.jar
  /usr/share/java/commons-logging.jar /usr/share/java/commons-math3.jar
  /usr/share/java/commons-net.jar /usr/share/java/commons-pool2.jar
  /usr/share/java/commons-validator.jar /usr/share/java/guava.jar
  /usr/share/java/hamcrest.jar /usr/share/java/jackson-annotations.jar
  /usr/share/java/jackson-core.jar /usr/share/java/jsoup.jar /usr/share/java/junit4.jar
  /usr/share/java/javax.mail.jar /usr/share/java/slf4j-api.jar
  '/usr/share/jfractionlab/bin/*.jar'
  '/usr/share/python-wheels/*.whl'
  "$python_test/test_importlib/data/"'*.whl' "$python_test/test_importlib/data/"'*.egg'
  "$python_test/"'test_importlib/**/*.zip' "$python_test/"'zip*.zip'
  "$mimetype/zip.zip"
  # HTML
  '/usr/share/developers-reference/*.html'
  '/usr/share/doc/debian-history/docs/index.*.html'
  '/usr/share/doc/debmake-doc/html/ch08.*.html'
  /usr/share/doc/debian-policy/copyright-format-1.0.html
  /usr/share/doc/debian-policy/README.html
  '/usr/share/doc/debian-policy/debconf_*.html'
  "$python_html/license.html" "$python_html/library/email.examples.html"
  "$python_html/library/logging.config.html" "$python_html/library/nntplib.html"
  "$python_html/whatsnew/3.3.html" "$python_html/library/re.html"
  "$python_html/howto/regex.html" "$python_html/faq/library.html"
  "$python_html/tutorial/stdlib.html"
  # PDF and PDF.gz
  /usr/share/doc/debian-history/docs/project-history.{en,de,fr,ja,ru}.pdf
  /usr/share/doc/debmake-doc/debmake-doc.{en,de,ja}.pdf
  /usr/share/developers-reference/developers-reference.pdf
  /usr/share/doc/debian-edu-doc-en/debian-edu-bookworm-manual.pdf
  /usr/share/doc/debian-policy/policy.pdf.gz /usr/share/doc/debian-policy/fhs/fhs-3.0.pdf.gz
  /usr/share/debian-reference/debian-reference.en.pdf
  /usr/share/doc/maint-guide/maint-guide.en.pdf
  /usr/share/doc/debian/FAQ/debian-faq.en.pdf.gz
  /usr/share/doc/debian-refcard/refcard-{en-a4,en-lt,de-a4,fr-a4,el-a4,ja-a4,ru-a4,zh_CN-a4}.pdf.gz
  /usr/share/doc/live-manual/pdf/live-manual.portrait.{en,de,fr}.a4.pdf.gz
  /usr/share/doc/live-manual/pdf/live-manual.landscape.en.a4.pdf
  /usr/share/doc/docbook-xsl-doc-pdf/doc/reference.pdf.gz
  "$texgyre/"test-{context,lualatex,word,xelatex}-texgyre_{pagella,termes}_math.pdf
  /usr/share/doc/libtasn1-doc/libtasn1.pdf
  '/usr/share/doc/shared-mime-info/shared-mime-info-*.pdf'
  /usr/share/doc/bzip2/manual.pdf.gz /usr/share/doc/fontconfig/fontconfig-user.pdf.gz
  /usr/share/doc/nettle-dev/nettle.pdf.gz /usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz
  # mail: Python's MIME test messages, the fixture, a sample of real mail below
  "$python_test/test_email/data/"'msg_*.txt'
  "$here/fixtures/attachments.eml"
  # other: Debian changelogs (gzip), copyright files, UTF-16 text
  /usr/share/doc/debmake-doc/debmake-doc.en.txt.gz
  /usr/share/doc/{debian-history,developers-reference,debian-policy,live-manual-epub}/changelog.gz
  /usr/share/doc/{debmake-doc,python3-relatorio,xlsx2csv,junit4}/changelog.Debian.gz
  /usr/share/doc/{libcommons-lang3-java,libcommons-net-java,libmail-java}/changelog.Debian.gz
  /usr/share/doc/{debian-history,debmake-doc,developers-reference,debian-policy}/copyright
  /usr/share/doc/{live-manual-epub,python3-relatorio,xlsx2csv,junit4}/copyright
  /usr/share/doc/{libcommons-lang3-java,libcommons-net-java,libmail-java}/copyright
  "$mimetype/"'utf16*bom.txt'
)
# Real mail (one message a file, each with its mbox "From " line): every
# eighth of the 2,403, about 300, and the six that carry base64 bodies.
ham=(/usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham/*.eml)
for ((i = 0; i < ${#ham[@]}; i += 8)); do
  files+=("${ham[i]}")
done
mapfile -t with_base64 < <(grep -l -i '^content-transfer-encoding: *base64' "${ham[@]}")
files+=("${with_base64[@]}")
exec python3 "$here/documents.py" "$tool" "$@" "${files[@]}"
