// A simulated module for the tests: vorlix-sim on a pseudo-terminal, steered through its control
// line as the Python package's testing module does.
using System;
using System.Diagnostics;
using System.IO;
using System.Text;

namespace Vorlix.Tests
{
    sealed class Simulator : IDisposable
    {
        readonly Process process;
        readonly FileStream control;
        readonly string folder;

        public string Port { get; private set; }

        public Simulator()
        {
            string program = Environment.GetEnvironmentVariable("VORLIX_SIM");
            if (string.IsNullOrEmpty(program) || !File.Exists(program))
                throw new InvalidOperationException("set VORLIX_SIM to the vorlix-sim program");
            folder = Path.Combine(Path.GetTempPath(), "vorlix-dotnet-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(folder);
            string controlLink = Path.Combine(folder, "control");
            process = Process.Start(new ProcessStartInfo(program, "--control " + controlLink)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardInput = true,
            });
            var line = process.StandardOutput.ReadLineAsync();
            if (!line.Wait(10000) || string.IsNullOrEmpty(line.Result))
                throw new InvalidOperationException("the simulator printed no port");
            Port = line.Result.Trim();
            control = new FileStream(controlLink, FileMode.Open, FileAccess.ReadWrite, FileShare.ReadWrite, 1);
        }

        /// <summary>Applies one control line; throws when the simulator refuses it.</summary>
        public void Control(string line)
        {
            byte[] request = Encoding.ASCII.GetBytes(line + "\n");
            control.Write(request, 0, request.Length);
            control.Flush();
            var answer = new StringBuilder();
            var one = new byte[1];
            while (!answer.ToString().EndsWith("\n"))
            {
                if (control.Read(one, 0, 1) != 1) throw new IOException("the control line closed");
                answer.Append((char)one[0]);
            }
            string text = answer.ToString().Trim();
            if (text != "ok") throw new InvalidOperationException(line + ": " + text);
        }

        public void Dispose()
        {
            control.Dispose();
            try
            {
                if (!process.HasExited) process.Kill();
                process.WaitForExit(5000);
            }
            catch (InvalidOperationException)
            {
            }
            process.Dispose();
            try { Directory.Delete(folder, true); } catch (IOException) { }
        }
    }
}
