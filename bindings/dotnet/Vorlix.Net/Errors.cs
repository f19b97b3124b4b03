using System;

namespace Vorlix
{
    /// <summary>Base of every error the idiomatic layer throws.</summary>
    public class VorlixException : Exception
    {
        public VorlixException(string message) : base(message) { }
    }

    /// <summary>The module answered a command with a non-zero status code (or the library wrote
    /// one of its own codes: a damaged reply, a refused argument).</summary>
    public class ModuleException : VorlixException
    {
        public ModuleException(ushort status, string command)
            : base(command + ": status " + status + " (" + Status.Name(status) + ")")
        {
            StatusCode = status;
            Command = command;
        }

        /// <summary>The status code as the module (or library) gave it.</summary>
        public ushort StatusCode { get; private set; }
        /// <summary>The name of the status code.</summary>
        public string StatusName { get { return Status.Name(StatusCode); } }
        /// <summary>The export that received it.</summary>
        public string Command { get; private set; }
    }

    /// <summary>No answer came over the link: sending failed, no reply arrived, or the link could
    /// not be opened. LinkError and SystemError are the library's last errors at that moment.</summary>
    public class LinkException : VorlixException
    {
        public LinkException(string message, uint linkError, uint systemError)
            : base(message + " (last link error " + linkError + ": " + Status.LinkErrorName(linkError) +
                   "; system error " + systemError + ")")
        {
            LinkError = linkError;
            SystemError = systemError;
        }

        public uint LinkError { get; private set; }
        public uint SystemError { get; private set; }

        internal static LinkException Now(string message)
        {
            return new LinkException(message, Native.GetLastCommErr(), Native.GetLastCommSystemErr());
        }
    }

    /// <summary>Names of status codes and last link errors.</summary>
    public static class Status
    {
        /// <summary>The meaning of a status code: the library's own codes, and the codes the
        /// fingerprint modules commonly answer; "module status" for any other.</summary>
        public static string Name(ushort status)
        {
            switch (status)
            {
                case 0: return "ok";
                case 1: return "damaged reply (frame check failed)";
                case 0x02: return "no finger on the sensor";
                case 0x08: return "templates do not match";
                case 0x09: return "no matching template stored";
                case 0x0A: return "merge failed: different fingers";
                case 0x0B: return "slot beyond the store";
                case 0x0C: return "buffer or slot empty";
                case 0x13: return "wrong device address or password";
                case 0x18: return "block too small for the reply, or flash range beyond the flash";
                case 25: return "reply too short";
                case 0x1A: return "request data of the wrong length or value";
                case 0x1B: return "flash CRC-32 differs";
                case 28: return "argument refused before sending";
                case 48: return "index block smaller than the module's index";
                default: return "module status";
            }
        }

        /// <summary>The meaning of a last link error (GetLastCommErr).</summary>
        public static string LinkErrorName(uint error)
        {
            switch (error)
            {
                case 0: return "none recorded";
                case 1: return "write failed";
                case 2: return "no module found";
                case 4: return "timed out";
                default: return "read failed";
            }
        }
    }
}
