#pragma once
// The preview window: shows the unwrapped strip that the image window's Preview button draws, at
// the size of this window's client area. The strip is kept as a bitmap of the client's size, so
// it survives being covered; parts of the client that it does not cover show the background.
#include <QImage>
#include <QWidget>

class TPreviewForm : public QWidget {
    Q_OBJECT

public:
    // A top-level window owned by owner (an image window); it shows itself at once.
    explicit TPreviewForm(QWidget* owner);
    ~TPreviewForm() override;

    // Replaces the picture with strip (client pixel (x, y) = strip pixel (x, y)) and repaints.
    void SetStrip(const QImage& strip);
    const QImage& Strip() const { return Strip_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage Strip_;
};

// The preview window created last; empty until the first Preview.
extern TPreviewForm* PreviewForm;
