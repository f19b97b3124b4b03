// The idiomatic layer end to end against a simulated module on a pseudo-terminal.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using NUnit.Framework;

namespace Vorlix.Tests
{
    [TestFixture]
    public class ModuleTests
    {
        Simulator sim;
        Module module;
        string folder;

        [SetUp]
        public void Open()
        {
            sim = new Simulator();
            module = Module.OpenSerial(sim.Port, 115200, 0, 0, 2000);
            folder = Path.Combine(Path.GetTempPath(), "vorlix-dotnet-files-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(folder);
        }

        [TearDown]
        public void Close()
        {
            module.Dispose();
            sim.Dispose();
            Directory.Delete(folder, true);
        }

        [Test]
        public void EnrolThenSearchFindsTheSlotAndAnUnknownFingerIsNamed()
        {
            module.Check();
            StringAssert.Contains("vorlix-sim", module.GetInfo().VersionText);
            module.Empty();
            sim.Control("finger place 3");
            module.Enroll(7);
            Assert.AreEqual(7, module.Search().Slot);
            sim.Control("finger place 9");
            var error = Assert.Throws<ModuleException>(() => module.Search());
            Assert.AreEqual(9, error.StatusCode);
            Assert.AreEqual("no matching template stored", error.StatusName);
            StringAssert.Contains("CmdSearchFinger", error.Message);
        }

        [Test]
        public void TemplatesGoOutAndComeBackUnchanged()
        {
            sim.Control("finger place 2");
            module.Enroll(1);
            foreach (TemplateAlgorithm algorithm in new[] { TemplateAlgorithm.X, TemplateAlgorithm.E, TemplateAlgorithm.I })
            {
                byte[] template = module.GetTemplate(1, algorithm);
                Assert.AreEqual((int)algorithm, template.Length);
                module.PutTemplate(20, template);
                CollectionAssert.AreEqual(template, module.GetTemplate(20, algorithm), algorithm.ToString());
            }
        }

        [Test]
        public void ACaptureSavedAsBmpIsThePictureTheHostWrites()
        {
            sim.Control("finger place 1");
            Image image = module.Capture(256, 288);
            Assert.AreEqual(256 * 288, image.Data.Length);
            string ours = Path.Combine(folder, "dotnet.bmp"), host = Path.Combine(folder, "host.bmp");
            image.SaveBmp(ours);

            string vorlix = Environment.GetEnvironmentVariable("VORLIX_HOST");
            Assert.IsTrue(vorlix != null && File.Exists(vorlix), "set VORLIX_HOST to the vorlix program");
            var run = Process.Start(new ProcessStartInfo(vorlix, "--sim capture --finger 1 --size 256x288 --bmp " + host)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            });
            run.StandardOutput.ReadToEnd();
            Assert.IsTrue(run.WaitForExit(30000));
            Assert.AreEqual(0, run.ExitCode, run.StandardError.ReadToEnd());
            // The same picture: geometry, palette and pixel rows (the header's size fields are
            // each writer's own).
            byte[] a = File.ReadAllBytes(host), b = File.ReadAllBytes(ours);
            foreach (int field in new[] { 18, 22, 28 })
                Assert.AreEqual(BitConverter.ToInt32(a, field) & (field == 28 ? 0xFFFF : -1),
                                BitConverter.ToInt32(b, field) & (field == 28 ? 0xFFFF : -1), "header field at " + field);
            int pixelsA = BitConverter.ToInt32(a, 10), pixelsB = BitConverter.ToInt32(b, 10);
            CollectionAssert.AreEqual(a.Skip(54).Take(pixelsA - 54).ToArray(), b.Skip(54).Take(pixelsB - 54).ToArray(), "palette");
            CollectionAssert.AreEqual(a.Skip(pixelsA).ToArray(), b.Skip(pixelsB).ToArray(), "pixel rows");
            // Stored bottom row first, as BMP files are.
            CollectionAssert.AreEqual(image.Data.Skip(287 * 256).ToArray(), b.Skip(pixelsB).Take(256).ToArray());
        }

        [Test]
        public void FirmwareUpdateReportsEveryBlockAndPassesTheCrcCheck()
        {
            var image = new byte[10000];
            new Random(5).NextBytes(image);
            var seen = new List<long>();
            module.UpdateFirmwareAsync(image, 4096, new Recorder(seen)).Wait();
            CollectionAssert.AreEqual(new long[] { 4096, 8192, 10000 }, seen);
            CollectionAssert.AreEqual(image.Take(4096).ToArray(), module.ReadFlash(0, 4096));
        }

        [Test]
        public void AFirmwareUpdateStopsBetweenBlocksWhenCancelled()
        {
            var cancel = new CancellationTokenSource();
            var seen = new List<long>();
            var progress = new Recorder(seen, () => cancel.Cancel());
            Assert.Throws<OperationCanceledException>(() => module.UpdateFirmware(new byte[3 * 512], 512, progress, cancel.Token));
            CollectionAssert.AreEqual(new long[] { 512 }, seen);
        }

        [Test]
        public void FacePicturesArriveInEachFormat()
        {
            sim.Control("face show 4");
            var sizes = new Dictionary<PixelFormat, int>
            {
                { PixelFormat.Grey, 320 * 240 }, { PixelFormat.Rgb565, 2 * 320 * 240 }, { PixelFormat.Bgr888, 3 * 320 * 240 },
            };
            foreach (var format in sizes)
            {
                Image picture = module.CaptureFace(format.Key, FaceSize.W320);
                Assert.AreEqual(320, picture.Width);
                Assert.AreEqual(240, picture.Height);
                Assert.AreEqual(format.Value, picture.Data.Length, format.Key.ToString());
                Assert.IsTrue(picture.Data.Any(b => b != 0), format.Key + " picture is blank");
            }
            Image jpeg = module.CaptureFace(PixelFormat.Jpeg, FaceSize.W160);
            Assert.AreEqual(new byte[] { 0xFF, 0xD8 }, jpeg.Data.Take(2).ToArray());
            Assert.AreEqual(new byte[] { 0xFF, 0xD9 }, jpeg.Data.Skip(jpeg.Data.Length - 2).ToArray());
            ushort[] registered = module.RegisterFace(11);
            Assert.AreEqual(11, module.RecogniseFace()[0]);
            Assert.AreEqual(11, registered[0]);
        }

        [Test]
        public void ErrorsSayWhatFailed()
        {
            sim.Control("fault no-reply");
            module.TimeoutMs = 200;
            var silent = Assert.Throws<LinkException>(() => module.Check());
            StringAssert.Contains("no reply", silent.Message);
            sim.Control("fault clear");
            module.TimeoutMs = 2000;
            module.Check();

            Assert.Throws<InvalidOperationException>(() => Module.OpenSerial(sim.Port));
            Assert.Throws<ArgumentOutOfRangeException>(() => module.Capture(1000, 1000));
            Assert.Throws<ArgumentOutOfRangeException>(() => module.PutTemplate(1, new byte[0]));
            module.Dispose();
            Assert.Throws<ObjectDisposedException>(() => module.Check());
            var missing = Assert.Throws<LinkException>(() => Module.OpenSerial("/dev/vorlix-no-such-port"));
            StringAssert.Contains("/dev/vorlix-no-such-port", missing.Message);
        }

        sealed class Recorder : IProgress<TransferProgress>
        {
            readonly List<long> seen;
            readonly Action after;

            public Recorder(List<long> seen, Action after = null)
            {
                this.seen = seen;
                this.after = after;
            }

            // Called on the transfer's thread: IProgress<T> without a synchronisation context.
            public void Report(TransferProgress value)
            {
                lock (seen) seen.Add(value.Done);
                if (after != null) after();
            }
        }
    }
}
