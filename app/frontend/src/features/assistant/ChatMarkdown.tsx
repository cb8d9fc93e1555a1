// An assistant reply rendered as GitHub-flavoured Markdown. Raw HTML stays literal text (react-markdown
// turns it into text without a raw-HTML plugin), and link and image addresses pass only when relative
// or of the schemes http, https, irc, ircs, mailto and xmpp (its default address filter); any other
// address becomes empty.
import Markdown, { defaultUrlTransform, type Components } from "react-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { gfm } from "micromark-extension-gfm";

/**
 * GitHub-flavoured Markdown (tables, task lists, strikethrough, autolinks, footnotes) for reading only:
 * the syntax and its syntax tree, without the serialiser back to Markdown that the usual plugin brings
 * along and a page that only shows replies never calls.
 */
function gfmReading(this: { data(): object }) {
  // The processor's data is where its Markdown parser looks for extensions (typed by a package this
  // page does not import).
  const data = this.data() as { micromarkExtensions?: unknown[]; fromMarkdownExtensions?: unknown[] };
  (data.micromarkExtensions ??= []).push(gfm());
  (data.fromMarkdownExtensions ??= []).push(gfmFromMarkdown());
}

const COMPONENTS: Components = {
  a: ({ node: _node, ...props }) => <a {...props} target="_blank" rel="noreferrer noopener" />,
  table: ({ node: _node, ...props }) => (
    <div className="ozzle-table">
      <table {...props} />
    </div>
  ),
};

export function ChatMarkdown({ text }: { text: string }) {
  return (
    <div className="ozzle-markdown">
      <Markdown remarkPlugins={[gfmReading]} components={COMPONENTS} urlTransform={defaultUrlTransform}>
        {text}
      </Markdown>
    </div>
  );
}
