#pragma once

// Small PDF files written byte by byte, shared by the import tests and the
// benchmark that compares the import with MuPDF's own reading.

#include <QByteArray>
#include <QList>

// A PDF of the given objects, numbered from 1; the first is the catalog.
inline QByteArray pdfOf(const QList<QByteArray>& objects)
{
    QByteArray out = "%PDF-1.4\n";
    QByteArray xref = "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (int i = 0; i < objects.size(); ++i) {
        xref += QByteArray::number(out.size()).rightJustified(10, '0') + " 00000 n \n";
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xrefAt = out.size();
    out += xref + "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

// The file with the cross-reference offset of one object a few bytes off,
// as simple writers and cut files leave it: MuPDF repairs the file when it
// first loads that object.
inline QByteArray withOffsetOff(QByteArray pdf, int object)
{
    const int table = pdf.lastIndexOf("xref\n0 ");
    const int at = pdf.indexOf('\n', table + 5) + 1 + 20 * object;
    pdf.replace(at, 10, QByteArray::number(pdf.mid(at, 10).toLongLong() + 3).rightJustified(10, '0'));
    return pdf;
}
