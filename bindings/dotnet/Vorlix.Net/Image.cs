using System;
using System.IO;

namespace Vorlix
{
    /// <summary>How a picture's bytes are laid out.</summary>
    public enum PixelFormat
    {
        /// <summary>One grey byte per pixel, top row first.</summary>
        Grey,
        /// <summary>RGB565, a little-endian u16 per pixel, bottom row first.</summary>
        Rgb565,
        /// <summary>Blue, green, red bytes per pixel, bottom row first.</summary>
        Bgr888,
        /// <summary>A JPEG stream up to its end marker.</summary>
        Jpeg,
    }

    /// <summary>A picture from a module: its size, format and bytes.</summary>
    public sealed class Image
    {
        public Image(int width, int height, PixelFormat format, byte[] data)
        {
            if (width <= 0 || height <= 0) throw new ArgumentOutOfRangeException("width", "an image has at least one pixel");
            if (data == null) throw new ArgumentNullException("data");
            Width = width;
            Height = height;
            Format = format;
            Data = data;
        }

        public int Width { get; private set; }
        public int Height { get; private set; }
        public PixelFormat Format { get; private set; }
        public byte[] Data { get; private set; }

        /// <summary>Writes a grey picture as an 8-bit grey BMP file through the library's own
        /// writer, so the file is the one every Vorlix tool writes. Throws IOException when the
        /// file cannot be written.</summary>
        public void SaveBmp(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            switch (Format)
            {
                case PixelFormat.Grey:
                    lock (Module.CallLock)
                    {
                        if (Native.CreatBmp(path, Data, (uint)Width, (uint)Height) != 1 || !File.Exists(path))
                            throw new IOException("cannot write " + path);
                    }
                    break;
                case PixelFormat.Jpeg:
                    throw new InvalidOperationException("a JPEG picture is saved with SaveJpeg");
                default:
                    // The library writes colour pictures itself, as FaceID.bmp beside the host.
                    throw new NotSupportedException("SaveBmp writes grey pictures; a colour picture's bytes are in Data");
            }
        }

        /// <summary>Writes a JPEG picture's stream to a file.</summary>
        public void SaveJpeg(string path)
        {
            if (Format != PixelFormat.Jpeg) throw new InvalidOperationException("not a JPEG picture");
            File.WriteAllBytes(path, Data);
        }

        public override string ToString()
        {
            return "Image " + Width + " x " + Height + " " + Format + ", " + Data.Length + " bytes";
        }
    }
}
