// The raw layer's hand-written half: the library's name and how it is found, and the records and
// callbacks the declarations of Native.g.cs use.
using System;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;

namespace Vorlix
{
    /// <summary>
    /// One declaration per export of the native library (Vorlix.dll on Windows, libvorlix.so
    /// elsewhere), with the C API's names, argument orders and types. Use <see cref="Module"/>
    /// unless you need an export it does not cover.
    /// </summary>
    public static partial class Native
    {
        /// <summary>The name the declarations import: Vorlix.dll on Windows; on Linux the
        /// resolver (current .NET) or the dllmap of Vorlix.Net.dll.config (Mono) maps it to
        /// libvorlix.so.</summary>
        public const string Library = "Vorlix";

        /// <summary>Environment variable naming the native library's full path; it wins over the
        /// usual search.</summary>
        public const string LibraryVariable = "VORLIX_LIBRARY";

        /// <summary>Largest reply payload a generic exchange can hand back.</summary>
        public const int MaxReplyPayload = 10248;

        static Native()
        {
            RegisterResolver();
        }

        /// <summary>A view of one of the library's packet buffers (CmdGetTxRxBuf).</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct BufferView
        {
            public IntPtr Data;
            public ushort Length;
        }

        /// <summary>The record the FlexUSB open functions work on. Accept holds a function
        /// pointer (Marshal.GetFunctionPointerForDelegate of a FlexUSBAcceptReply or
        /// FlexUSBAcceptDevice kept alive for the call).</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct FlexUSBProbe
        {
            public IntPtr Device;
            public IntPtr Accept;
            public IntPtr UserData;
            public byte ProbeCommand;
        }

        /// <summary>Return 0 to accept a candidate device; reply points at its 2 answer bytes.</summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int FlexUSBAcceptReply(IntPtr reply, IntPtr userData);

        /// <summary>Return 0 to accept (and own) the open candidate device.</summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int FlexUSBAcceptDevice(IntPtr device, IntPtr reply, IntPtr userData);

        /// <summary>Size of the AES key schedule record on 64-bit hosts: allocate it in native
        /// memory (Marshal.AllocHGlobal), since it points into itself.</summary>
        public const int AesContextSize = 288;

        /// <summary>The library's version text (GetDLLVersion).</summary>
        public static string Version
        {
            get { return Marshal.PtrToStringAnsi(GetDLLVersion()) ?? ""; }
        }

        static bool resolverRegistered;

        /// <summary>On runtimes with NativeLibrary (.NET Core 3 and later) registers a resolver
        /// that honours VORLIX_LIBRARY and the Linux file names; elsewhere (Mono, .NET Framework)
        /// the runtime's own search and dllmap apply. Called by the static constructor.</summary>
        internal static void RegisterResolver()
        {
            if (resolverRegistered) return;
            resolverRegistered = true;
            Type nativeLibrary = Type.GetType("System.Runtime.InteropServices.NativeLibrary");
            Type resolverType = Type.GetType("System.Runtime.InteropServices.DllImportResolver");
            if (nativeLibrary == null || resolverType == null) return;
            MethodInfo set = nativeLibrary.GetMethod("SetDllImportResolver");
            MethodInfo resolve = typeof(Native).GetMethod("Resolve", BindingFlags.NonPublic | BindingFlags.Static);
            if (set == null || resolve == null) return;
            try
            {
                set.Invoke(null, new object[] { typeof(Native).Assembly, Delegate.CreateDelegate(resolverType, resolve) });
            }
            catch (TargetInvocationException)
            {
                // A resolver was set already by the application: its choice stands.
            }
        }

        static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? path)
        {
            if (name != Library) return IntPtr.Zero;
            Type nativeLibrary = Type.GetType("System.Runtime.InteropServices.NativeLibrary");
            MethodInfo tryLoad = nativeLibrary.GetMethod("TryLoad", new[] { typeof(string), typeof(IntPtr).MakeByRefType() });
            foreach (string candidate in Candidates())
            {
                object[] args = { candidate, IntPtr.Zero };
                if ((bool)tryLoad.Invoke(null, args)) return (IntPtr)args[1];
            }
            return IntPtr.Zero;
        }

        static string[] Candidates()
        {
            string given = Environment.GetEnvironmentVariable(LibraryVariable);
            string here = Path.GetDirectoryName(typeof(Native).Assembly.Location) ?? "";
            bool windows = Path.DirectorySeparatorChar == '\\';
            string[] files = windows ? new[] { "Vorlix.dll" } : new[] { "libvorlix.so.1", "libvorlix.so" };
            var list = new System.Collections.Generic.List<string>();
            if (!string.IsNullOrEmpty(given)) list.Add(given);
            string rid = windows ? "win-x64" : "linux-x64";
            foreach (string file in files)
            {
                list.Add(Path.Combine(here, file));
                // A portable application keeps the package's native assets in their runtime folder.
                list.Add(Path.Combine(Path.Combine(Path.Combine(Path.Combine(here, "runtimes"), rid), "native"), file));
            }
            list.AddRange(files);
            return list.ToArray();
        }
    }
}
