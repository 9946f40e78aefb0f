#pragma once
// What the image-window tests share: the start-up forms for each test (and a check that none is
// left behind), small TIFF fixtures in a temporary directory, an image window on one of them,
// and the texts that its status line shows.
#include "gui/shell/Rdtiff1.h"
#include "gui/support/ModalScript.h"
#include "gui/unwrapping/Prevwfm.h"
#include "gui/unwrapping/Rdtiff2.h"
#include "gui/unwrapping/Savestrd.h"
#include "platform/Dialogs.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace anulex::test {

// A colour that tells its source position: red and green hold the low bytes of X and Y, blue
// their high nibbles.
inline TRgb PositionColour(int X, int Y)
{
    return { static_cast<uint8_t>(X & 255), static_cast<uint8_t>(Y & 255),
        static_cast<uint8_t>(((X >> 8) & 15) | (((Y >> 8) & 15) << 4)) };
}
inline QPoint PositionOf(QRgb colour)
{
    return { qRed(colour) + 256 * (qBlue(colour) & 15),
        qGreen(colour) + 256 * (qBlue(colour) >> 4) };
}

// The rows per strip that keep a storage strip within the reader's 10240 bytes.
inline int RowsPerStripFor(int width, int samples)
{
    return std::max(1, std::min(10240 / (width * samples), 64));
}

class TUnwrapWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = std::make_unique<TTempDir>();
        Boxes = std::make_unique<TModalScript>();
        CreateStartupForms();
    }
    void TearDown() override
    {
        DestroyStartupForms();
        EXPECT_EQ(Boxes->Unexpected, 0) << "a box or dialog that the test did not expect";
        EXPECT_EQ(Boxes->StepsLeft(), 0u) << "a box or dialog that the test expected did not come";
        Boxes.reset();
        Dir.reset();
    }

    std::string WriteRgb(const std::string& name, int width, int height, const TRgbFn& pixel)
    {
        const std::string path = Dir->File(name);
        WriteBytes(
            path, MakeRgbTiff(width, height, pixel, { .RowsPerStrip = RowsPerStripFor(width, 3) }));
        return path;
    }
    std::string WriteGrey(const std::string& name, int width, int height)
    {
        const std::string path = Dir->File(name);
        WriteBytes(path,
            MakeGreyTiff(
                width, height, PatternGrey, { .RowsPerStrip = RowsPerStripFor(width, 1) }));
        return path;
    }

    // What File > Stretch... does for the current file: a new image window in Form2, showing it.
    TForm2* Stretch(const std::string& path)
    {
        Form1->CurrentFileName = QString::fromStdString(path);
        Form1->MenuEvent(TMenuEvent::StretchStarted);
        Form2 = new TForm2(Form1);
        Watch(Form2);
        Form2->DisplayFile(QString::fromStdString(path));
        return Form2;
    }

    // Records every status text of the window.
    void Watch(TForm2* window)
    {
        QObject::connect(window, &TForm2::StatusShown,
            [this](const QString& text) { Status.push_back(text.toStdString()); });
    }

    std::unique_ptr<TTempDir> Dir;
    // Answers every modal box and dialog (steps queued by the test) and records what was asked.
    std::unique_ptr<TModalScript> Boxes;
    std::vector<std::string> Status;
};

} // namespace anulex::test
