using System;
using System.IO;
using System.Threading;
using System.Threading.Tasks;

namespace Vorlix
{
    /// <summary>Template sizes of the template algorithms.</summary>
    public enum TemplateAlgorithm
    {
        X = 810,
        E = 256,
        I = 2048,
        Z = 7704,
    }

    /// <summary>The store slot whose template matched, and the module's score.</summary>
    public struct SearchResult
    {
        public SearchResult(ushort slot, ushort score) : this()
        {
            Slot = slot;
            Score = score;
        }

        public ushort Slot { get; private set; }
        public ushort Score { get; private set; }

        public override string ToString() { return "slot " + Slot + ", score " + Score; }
    }

    /// <summary>What a fingerprint module tells about itself; the blocks as the module sent them.</summary>
    public sealed class ModuleInfo
    {
        internal ModuleInfo(byte[] version, byte[] factory, byte[] parameters)
        {
            Version = version;
            Factory = factory;
            Parameters = parameters;
        }

        public byte[] Version { get; private set; }
        public byte[] Factory { get; private set; }
        public byte[] Parameters { get; private set; }
        public string VersionText { get { return Text(Version); } }
        public string FactoryText { get { return Text(Factory); } }

        static string Text(byte[] block)
        {
            int end = Array.IndexOf(block, (byte)0);
            var chars = new char[end < 0 ? block.Length : end];
            for (int i = 0; i < chars.Length; i++) chars[i] = (char)block[i];
            return new string(chars).Trim();
        }
    }

    /// <summary>Progress of a long transfer: bytes done of the total.</summary>
    public struct TransferProgress
    {
        public TransferProgress(long done, long total) : this()
        {
            Done = done;
            Total = total;
        }

        public long Done { get; private set; }
        public long Total { get; private set; }
        public double Fraction { get { return Total == 0 ? 1.0 : (double)Done / Total; } }
    }

    /// <summary>Picture sizes of the face module's camera.</summary>
    public enum FaceSize
    {
        W640 = 0,
        W320 = 1,
        W160 = 2,
        W80 = 3,
    }

    /// <summary>
    /// One fingerprint or face module on the serial link or the USB disk link. The native library
    /// drives one link per process, so one Module is open at a time: open it with
    /// <see cref="OpenSerial"/> or <see cref="OpenUsb"/>, dispose of it to close the link. Calls
    /// from several threads run one after another. Every command throws
    /// <see cref="ModuleException"/> when the module answers a non-zero status and
    /// <see cref="LinkException"/> when no answer came, and returns only what the module delivered.
    /// </summary>
    public sealed class Module : IDisposable
    {
        /// <summary>Largest template a sized transfer carries into the module.</summary>
        public const int MaxTemplate = 65531;
        /// <summary>Largest flash read in one call.</summary>
        public const int MaxFlashRead = 10248;
        /// <summary>The library's fingerprint image buffer, in bytes.</summary>
        public const int FingerImageBuffer = 171072;
        /// <summary>The library's face picture buffer, in bytes.</summary>
        public const int FaceImageBuffer = 614400;
        /// <summary>Largest firmware block.</summary>
        public const int MaxFirmwareBlock = 65508;
        // Face picture type that arrives as one grey byte per pixel and writes no picture file.
        const byte FaceGreyNoFile = 24;

        internal static readonly object CallLock = new object();
        static Module current;
        bool closed;

        Module(string description)
        {
            Description = description;
        }

        /// <summary>Which link this module is on, as opened.</summary>
        public string Description { get; private set; }

        /// <summary>True until disposed.</summary>
        public bool IsOpen { get { return !closed; } }

        /// <summary>Opens serial port <paramref name="port"/> ("COM3"; on Linux also a device path
        /// such as "/dev/ttyUSB0") with 8 data bits, one stop bit, no parity. Address and password
        /// go into every packet; timeoutMs (default: the library's, 2000) bounds each exchange.</summary>
        public static Module OpenSerial(string port, uint baud = 115200, uint address = 0, uint password = 0, int timeoutMs = -1)
        {
            if (string.IsNullOrEmpty(port)) throw new ArgumentException("a port name is needed", "port");
            if (baud < 10) throw new ArgumentOutOfRangeException("baud", "a baud rate of at least 10");
            lock (CallLock)
            {
                Claim();
                SetTimeout(timeoutMs);
                if (Native.ConfigCommParameterCom(port, baud, 8, 0, 0, address, password) != 1)
                    throw LinkException.Now("cannot open serial port " + port + " at " + baud + " baud");
                return current = new Module("serial " + port + " at " + baud + " baud");
            }
        }

        /// <summary>Searches for a module attached as a USB disk and opens it.</summary>
        public static Module OpenUsb(uint address = 0, uint password = 0, int timeoutMs = -1)
        {
            lock (CallLock)
            {
                Claim();
                SetTimeout(timeoutMs);
                if (Native.ConfigCommParameterUDisk(address, password) != 1)
                    throw LinkException.Now("no module found on the USB disk link");
                return current = new Module("USB disk");
            }
        }

        static void Claim()
        {
            if (current != null)
                throw new InvalidOperationException("a module is already open (" + current.Description +
                                                    "); dispose of it first: the library drives one link at a time");
        }

        static void SetTimeout(int timeoutMs)
        {
            if (timeoutMs == -1) return;
            if (timeoutMs < 0 || timeoutMs > ushort.MaxValue)
                throw new ArgumentOutOfRangeException("timeoutMs", "0 to 65535 milliseconds");
            Native.SetTimeOutValue((ushort)timeoutMs);
        }

        /// <summary>Closes the link; a second call does nothing.</summary>
        public void Dispose()
        {
            lock (CallLock)
            {
                if (closed) return;
                Native.CommClose();
                closed = true;
                if (current == this) current = null;
            }
        }

        public override string ToString()
        {
            return "Vorlix.Module " + Description + (closed ? ", closed" : ", open");
        }

        /// <summary>Timeout of each exchange, in milliseconds (0 to 65535).</summary>
        public int TimeoutMs
        {
            get { lock (CallLock) return Native.GetTimeOutValue(); }
            set { lock (CallLock) SetTimeout(value); }
        }

        // The common call: runs a command export whose status output it passes, and turns a
        // missing reply and a non-zero status into exceptions.
        delegate int StatusCall(ref ushort status);

        void Run(string name, StatusCall call)
        {
            ushort status = 0;
            lock (CallLock)
            {
                EnsureOpen();
                if (call(ref status) != 1) throw LinkException.Now(name + ": no reply from the module");
            }
            if (status != 0) throw new ModuleException(status, name);
        }

        void EnsureOpen()
        {
            if (closed) throw new ObjectDisposedException("Module", "the module is closed");
        }

        // --- Identity ---

        /// <summary>Asks the module to answer on the link.</summary>
        public void Check() { Run("CmdCheckComValid", (ref ushort s) => Native.CmdCheckComValid(ref s)); }

        /// <summary>The version block, factory information and parameter table.</summary>
        public ModuleInfo GetInfo()
        {
            byte[] version = new byte[40], factory = new byte[40], table = new byte[100];
            Run("CmdGetSortfVersion", (ref ushort s) => Native.CmdGetSortfVersion(version, ref s));
            Run("CmdGetFactoryInfo", (ref ushort s) => Native.CmdGetFactoryInfo(factory, ref s));
            Run("CmdReadParaTable", (ref ushort s) => Native.CmdReadParaTable(table, ref s));
            return new ModuleInfo(version, factory, table);
        }

        /// <summary>A random number from the module.</summary>
        public uint GetRandom()
        {
            uint value = 0;
            Run("CmdGetRandom", (ref ushort s) => Native.CmdGetRandom(ref value, ref s));
            return value;
        }

        // --- Fingerprints ---

        /// <summary>Throws ModuleException unless a finger is on the sensor.</summary>
        public void DetectFinger() { Run("CmdDetectFinger", (ref ushort s) => Native.CmdDetectFinger(ref s)); }

        /// <summary>Captures a fingerprint and fetches it as a grey image.</summary>
        public Image Capture(int width = 256, int height = 288)
        {
            if (width <= 0 || height <= 0 || (long)width * height > FingerImageBuffer)
                throw new ArgumentOutOfRangeException("width", "a " + width + " x " + height + " image does not fit the image buffer");
            Run("CmdGetRedressImage", (ref ushort s) => Native.CmdGetRedressImage(0, ref s));
            var pixels = new byte[width * height];
            lock (CallLock)
            {
                EnsureOpen();
                if (Native.CmdUpLoadRedressImageHWToFile(null, pixels, (uint)width, (uint)height) != 1)
                    throw LinkException.Now("the image did not arrive");
            }
            return new Image(width, height, PixelFormat.Grey, pixels);
        }

        /// <summary>Capture on a worker thread. The upload is one block read: progress reports
        /// its start and its end; cancellation is honoured before the capture starts.</summary>
        public Task<Image> CaptureAsync(int width = 256, int height = 288, IProgress<TransferProgress> progress = null,
                                        CancellationToken cancellation = default(CancellationToken))
        {
            return Task.Run(() =>
            {
                cancellation.ThrowIfCancellationRequested();
                long total = (long)width * height;
                if (progress != null) progress.Report(new TransferProgress(0, total));
                Image image = Capture(width, height);
                if (progress != null) progress.Report(new TransferProgress(total, total));
                return image;
            }, cancellation);
        }

        /// <summary>Extracts the features of the last capture into feature buffer
        /// <paramref name="buffer"/>.</summary>
        public void Extract(uint buffer = 1) { Run("CmdGenChar", (ref ushort s) => Native.CmdGenChar(buffer, ref s)); }

        /// <summary>Compares feature buffers 1 and 2; returns the module's score.</summary>
        public int Match()
        {
            ushort score = 0;
            Run("CmdMatchChar", (ref ushort s) => Native.CmdMatchChar(ref score, ref s));
            return score;
        }

        /// <summary>Captures the finger on the sensor and searches the template store.</summary>
        public SearchResult Search()
        {
            ushort slot = 0, score = 0;
            Run("CmdSearchFinger", (ref ushort s) => Native.CmdSearchFinger(ref slot, ref score, ref s));
            return new SearchResult(slot, score);
        }

        /// <summary>Searches the store with the template in feature buffer <paramref name="buffer"/>.</summary>
        public SearchResult SearchBuffer(uint buffer = 1)
        {
            ushort slot = 0, score = 0;
            Run("CmdSearchChar", (ref ushort s) => Native.CmdSearchChar(buffer, ref slot, ref score, ref s));
            return new SearchResult(slot, score);
        }

        /// <summary>The module's enrolment: the finger on the sensor is stored in
        /// <paramref name="slot"/>.</summary>
        public void Enroll(ushort slot) { Run("CmdEnrollFinger", (ref ushort s) => Native.CmdEnrollFinger(slot, ref s)); }

        /// <summary>Deletes the template in <paramref name="slot"/>.</summary>
        public void Delete(ushort slot) { Run("CmdDelChar", (ref ushort s) => Native.CmdDelChar(slot, ref s)); }

        /// <summary>Deletes every stored template.</summary>
        public void Empty() { Run("CmdEmptyChar", (ref ushort s) => Native.CmdEmptyChar(ref s)); }

        // --- Templates ---

        /// <summary>The template stored in <paramref name="slot"/>, in the size of
        /// <paramref name="algorithm"/>.</summary>
        public byte[] GetTemplate(ushort slot, TemplateAlgorithm algorithm = TemplateAlgorithm.X)
        {
            var data = new byte[(int)algorithm];
            switch (algorithm)
            {
                case TemplateAlgorithm.X: Run("CmdReadCharDirect_xAlg", (ref ushort s) => Native.CmdReadCharDirect_xAlg(slot, data, ref s)); break;
                case TemplateAlgorithm.E: Run("CmdReadCharDirect_eAlg", (ref ushort s) => Native.CmdReadCharDirect_eAlg(slot, data, ref s)); break;
                case TemplateAlgorithm.I: Run("CmdReadCharDirect_iAlg", (ref ushort s) => Native.CmdReadCharDirect_iAlg(slot, data, ref s)); break;
                case TemplateAlgorithm.Z: Run("CmdReadCharDirect_zAlg", (ref ushort s) => Native.CmdReadCharDirect_zAlg(slot, data, ref s)); break;
                default: throw new ArgumentOutOfRangeException("algorithm");
            }
            return data;
        }

        /// <summary>Stores <paramref name="template"/> in <paramref name="slot"/> as it is.</summary>
        public void PutTemplate(ushort slot, byte[] template)
        {
            if (template == null) throw new ArgumentNullException("template");
            if (template.Length == 0 || template.Length > MaxTemplate)
                throw new ArgumentOutOfRangeException("template", "a template is 1 to " + MaxTemplate + " bytes");
            Run("CmdStoreCharDirect", (ref ushort s) => Native.CmdStoreCharDirect(slot, template, (uint)template.Length, ref s));
        }

        // --- Flash and firmware ---

        /// <summary><paramref name="length"/> bytes of the module's flash from
        /// <paramref name="address"/> (at most MaxFlashRead per call).</summary>
        public byte[] ReadFlash(uint address, int length)
        {
            if (length < 0 || length > MaxFlashRead)
                throw new ArgumentOutOfRangeException("length", "0 to " + MaxFlashRead + " bytes per flash read");
            var data = new byte[Math.Max(1, length)];
            Run("CmdGetFlashData", (ref ushort s) => Native.CmdGetFlashData(address, (uint)length, data, ref s));
            Array.Resize(ref data, length);
            return data;
        }

        /// <summary>Replaces the module's program with <paramref name="image"/>: opens the update
        /// with <paramref name="start"/>, sends the image in blocks of
        /// <paramref name="blockSize"/> bytes, closes the update and, with
        /// <paramref name="checkCrc32"/>, has the module check the CRC-32 of the whole image.
        /// Progress is reported after every block; cancellation is honoured between blocks (the
        /// update is then left open on the module, as with any interrupted update).</summary>
        public void UpdateFirmware(byte[] image, int blockSize = 4096, IProgress<TransferProgress> progress = null,
                                   CancellationToken cancellation = default(CancellationToken), byte[] start = null,
                                   bool checkCrc32 = true)
        {
            if (image == null) throw new ArgumentNullException("image");
            if (image.Length == 0) throw new ArgumentException("the firmware image is empty", "image");
            if (blockSize <= 0 || blockSize > MaxFirmwareBlock)
                throw new ArgumentOutOfRangeException("blockSize", "1 to " + MaxFirmwareBlock + " bytes");
            start = start ?? new byte[0];
            if (start.Length > 255) throw new ArgumentOutOfRangeException("start", "the start block holds at most 255 bytes");
            cancellation.ThrowIfCancellationRequested();
            byte[] startBlock = start.Length == 0 ? new byte[1] : start;
            Run("CmdOtaStart", (ref ushort s) => Native.CmdOtaStart(startBlock, (byte)start.Length, ref s));
            var block = new byte[Math.Min(blockSize, image.Length)];
            for (int offset = 0; offset < image.Length; offset += blockSize)
            {
                cancellation.ThrowIfCancellationRequested();
                int length = Math.Min(blockSize, image.Length - offset);
                if (length != block.Length) block = new byte[length];
                Buffer.BlockCopy(image, offset, block, 0, length);
                ushort status = 0;
                lock (CallLock)
                {
                    EnsureOpen();
                    if (Native.CmdOtaWriteFirmware((uint)offset, (uint)length, block, ref status) != 1)
                        throw new FirmwareException(offset, length);
                }
                if (progress != null) progress.Report(new TransferProgress(offset + length, image.Length));
            }
            Run("CmdOtaEnd", (ref ushort s) => Native.CmdOtaEnd(ref s));
            if (checkCrc32)
            {
                uint crc = Native.GetCRC32(0, image, (uint)image.Length);
                Run("CmdCheckFlashCrc32", (ref ushort s) => Native.CmdCheckFlashCrc32(0, (uint)image.Length, crc, ref s));
            }
        }

        /// <summary>UpdateFirmware from a file.</summary>
        public void UpdateFirmware(string path, int blockSize = 4096, IProgress<TransferProgress> progress = null,
                                   CancellationToken cancellation = default(CancellationToken))
        {
            UpdateFirmware(File.ReadAllBytes(path), blockSize, progress, cancellation);
        }

        /// <summary>UpdateFirmware on a worker thread.</summary>
        public Task UpdateFirmwareAsync(byte[] image, int blockSize = 4096, IProgress<TransferProgress> progress = null,
                                        CancellationToken cancellation = default(CancellationToken))
        {
            return Task.Run(() => UpdateFirmware(image, blockSize, progress, cancellation), cancellation);
        }

        // --- Face module ---

        /// <summary>The face module's 80-byte system information block.</summary>
        public byte[] GetFaceInfo()
        {
            var info = new byte[80];
            Run("CmdFcGetSystemInfos", (ref ushort s) => Native.CmdFcGetSystemInfos(info, ref s));
            return info;
        }

        /// <summary>Takes a picture with the face module's camera in <paramref name="format"/>
        /// and <paramref name="size"/> (width 640, 320, 160 or 80, height three quarters of it).</summary>
        public Image CaptureFace(PixelFormat format = PixelFormat.Grey, FaceSize size = FaceSize.W640)
        {
            int width = 640 >> (int)size, height = width * 3 / 4;
            byte pixelFormat = (byte)(format == PixelFormat.Rgb565 ? 1 : format == PixelFormat.Bgr888 ? 2 : 0);
            Run("CmdFcSetImageSize", (ref ushort s) => Native.CmdFcSetImageSize((byte)((int)size | pixelFormat << 4), ref s));
            if (format == PixelFormat.Jpeg)
                Run("CmdFcGetJpegImage", (ref ushort s) => Native.CmdFcGetJpegImage(0, ref s));
            else
                Run("CmdFcGetImage", (ref ushort s) => Native.CmdFcGetImage(ref s));
            int bytesPerPixel = format == PixelFormat.Rgb565 ? 2 : format == PixelFormat.Bgr888 ? 3 : format == PixelFormat.Jpeg ? 2 : 1;
            var data = new byte[width * height * bytesPerPixel];
            int got;
            lock (CallLock)
            {
                EnsureOpen();
                switch (format)
                {
                    case PixelFormat.Grey: got = Native.CmdFcUpLoadImageType(FaceGreyNoFile, data, (uint)width, (uint)height); break;
                    case PixelFormat.Rgb565: got = Native.CmdFcUpLoadImageBmp565(data, (uint)width, (uint)height); break;
                    case PixelFormat.Bgr888: got = Native.CmdFcUpLoadImageBmp888(data, (uint)width, (uint)height); break;
                    default: got = Native.CmdFcUpLoadJpegImage(data, (uint)width, (uint)height); break;
                }
                if (got != 1) throw LinkException.Now("the picture did not arrive");
            }
            if (format == PixelFormat.Jpeg) data = JpegStream(data);
            return new Image(width, height, format, data);
        }

        // The JPEG stream up to its end marker; the module pads the rest of the block.
        static byte[] JpegStream(byte[] block)
        {
            for (int i = block.Length - 2; i >= 0; i--)
            {
                if (block[i] == 0xFF && block[i + 1] == 0xD9)
                {
                    var stream = new byte[i + 2];
                    Buffer.BlockCopy(block, 0, stream, 0, stream.Length);
                    return stream;
                }
            }
            throw new VorlixException("the JPEG picture has no end marker");
        }

        /// <summary>Registers the face in front of the camera; returns the module's four result
        /// words (user id, template count, box x, box y).</summary>
        public ushort[] RegisterFace(ushort parameter = 0)
        {
            ushort a = 0, b = 0, c = 0, d = 0;
            Run("CmdFcRegisterFace", (ref ushort s) => Native.CmdFcRegisterFace(parameter, ref a, ref b, ref c, ref d, ref s));
            return new[] { a, b, c, d };
        }

        /// <summary>Recognises the face in front of the camera; returns the module's five result
        /// words (user id, score, box x, y, width).</summary>
        public ushort[] RecogniseFace()
        {
            ushort a = 0, b = 0, c = 0, d = 0, e = 0;
            Run("CmdFcRecognisedFace", (ref ushort s) => Native.CmdFcRecognisedFace(ref a, ref b, ref c, ref d, ref e, ref s));
            return new[] { a, b, c, d, e };
        }
    }

    /// <summary>The module did not confirm a firmware block (no status code is passed on).</summary>
    public class FirmwareException : VorlixException
    {
        public FirmwareException(int offset, int length)
            : base("the module did not confirm the firmware block at " + offset + " (" + length + " bytes)")
        {
            Offset = offset;
            Length = length;
        }

        public int Offset { get; private set; }
        public int Length { get; private set; }
    }
}
